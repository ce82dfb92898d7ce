'use strict';
// The loopback chat server, driven by a tiny Virlo client written here on protobufjs and Node's
// own crypto and zlib (not on the server's codec), so that a wire fault in the server shows up.
const { describe, it, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert');
const { execFileSync, spawn } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const protobuf = require('protobufjs');

const SERVICE_DIR = path.join(__dirname, '..', 'service');
const { ChatServer } = require(path.join(SERVICE_DIR, 'chat-server.js'));
const codec = require(path.join(SERVICE_DIR, 'virlo-codec.js'));

// ---- the test's own client ---------------------------------------------------------------------

const PROTO_DIR = path.join(__dirname, '..', '..', 'protocol', 'generated');
const root = new protobuf.Root().loadSync(
    ['virlo', 'messagebody', 'mucbody', 'rosterbody', 'conferencebody', 'statisticsbody'].map((n) =>
        path.join(PROTO_DIR, n + '.proto'),
    ),
    { keepCase: true },
);
const T = (name) => root.lookupType('kalvexo.pb.' + name);
const json = (typeName, bytes) => T(typeName).toObject(T(typeName).decode(bytes), { longs: String, enums: String });
const bytesOf = (typeName, object) => Buffer.from(T(typeName).encode(T(typeName).fromObject(object)).finish());
const COMMANDS = { SYNC: 0, UNREAD: 1, NOTICE: 2, PROVISION: 3 };
const DOWN = { SYNC: 'CommSyncDL', UNREAD: 'CommUnreadDL', NOTICE: 'CommNotice', PROVISION: 'Provision' };
const BODY = { CHAT: 'MessageBody', MUC: 'MUCBody', ROSTER: 'RosterBody', CONFERENCE: 'ConferenceBody', STATISTIC: 'StatisticsBody' };
const IV = Buffer.from('5831904726159384');

function aesName(type) {
    return type === 2 ? 'aes-256-cbc' : 'aes-128-cbc';
}

function seal(session, plain) {
    const c = crypto.createCipheriv(aesName(session.type), session.key, IV);
    const text = Buffer.concat([c.update(plain), c.final()]).toString('base64');
    return Buffer.from(text.replace(/.{72}/g, '$&\n') + '\n');
}

function unseal(session, text) {
    const d = crypto.createDecipheriv(aesName(session.type), session.key, IV);
    return Buffer.concat([d.update(Buffer.from(text.toString(), 'base64')), d.final()]);
}

function wrapKey(publicKey, key) {
    const wrapped = crypto.publicEncrypt({ key: publicKey, padding: crypto.constants.RSA_PKCS1_PADDING }, key);
    return wrapped.toString('base64').replace(/.{72}/g, '$&\n') + '\n';
}

class Client {
    static open(port) {
        return new Promise((resolve, reject) => {
            const client = new Client();
            client.socket = net.connect(port, '127.0.0.1', () => resolve(client));
            client.socket.once('error', reject);
            client.wire();
        });
    }

    constructor() {
        this.buffer = Buffer.alloc(0);
        this.raw = [];
        this.frames = [];
        this.waiting = [];
        this.session = null;
        this.closed = new Promise((resolve) => (this.onClosed = resolve));
    }

    wire() {
        this.socket.on('error', () => {});
        this.socket.on('close', (hadError) => this.onClosed(hadError));
        this.socket.on('data', (chunk) => {
            this.raw.push(chunk);
            this.buffer = Buffer.concat([this.buffer, chunk]);
            while (this.buffer.length >= 4 && this.buffer.length - 4 >= this.buffer.readUInt32BE(0)) {
                const n = this.buffer.readUInt32BE(0);
                const record = this.buffer.subarray(4, 4 + n);
                this.buffer = this.buffer.subarray(4 + n);
                this.deliver(this.decode(record));
            }
            for (const w of this.waiting.filter((w) => w.bytes !== undefined)) w.check();
        });
    }

    decode(record) {
        const got = { record };
        try {
            got.virlo = T('Virlo').decode(record);
        } catch (e) {
            got.error = 'record';
            return got;
        }
        got.frame = T('Virlo').toObject(got.virlo, { enums: String });
        got.command = got.frame.command;
        if (got.command === undefined) {
            got.error = 'no command';
            return got;
        }
        let payload = Buffer.from(got.virlo.payload || []);
        if (got.virlo.compress_algorimth > 0) {
            try {
                payload = zlib.inflateSync(payload);
            } catch (e) {
                got.error = 'zlib';
                return got;
            }
        }
        got.wirePayload = payload;
        if (this.session && got.command !== 'PROVISION') {
            try {
                payload = unseal(this.session, payload);
            } catch (e) {
                got.error = 'cipher';
                return got;
            }
        }
        got.payload = payload;
        got.dl = json(DOWN[got.command], payload);
        return got;
    }

    deliver(frame) {
        const w = this.waiting.find((x) => x.bytes === undefined);
        if (w) {
            this.waiting.splice(this.waiting.indexOf(w), 1);
            w.resolve(frame);
        } else this.frames.push(frame);
    }

    next(timeoutMs = 3000) {
        if (this.frames.length) return Promise.resolve(this.frames.shift());
        return new Promise((resolve, reject) => {
            const w = {
                resolve: (f) => {
                    clearTimeout(timer);
                    resolve(f);
                },
            };
            const timer = setTimeout(() => {
                this.waiting.splice(this.waiting.indexOf(w), 1);
                reject(new Error('no frame within ' + timeoutMs + ' ms'));
            }, timeoutMs);
            this.waiting.push(w);
        });
    }

    // Resolves once at least n raw bytes have arrived.
    bytes(n, timeoutMs = 3000) {
        return new Promise((resolve, reject) => {
            const w = { bytes: n };
            const timer = setTimeout(() => reject(new Error('fewer than ' + n + ' bytes')), timeoutMs);
            w.check = () => {
                const all = Buffer.concat(this.raw);
                if (all.length < n) return;
                clearTimeout(timer);
                this.waiting.splice(this.waiting.indexOf(w), 1);
                resolve(all);
            };
            this.waiting.push(w);
            w.check();
        });
    }

    // Frame fields as the engine writes them: encrypt first, then compress.
    send(command, typeName, object, options = {}) {
        let payload = bytesOf(typeName, object || {});
        const fields = { version: 0, command: COMMANDS[command] };
        const session = options.session !== undefined ? options.session : this.session;
        if (session) {
            payload = seal(session, payload);
            fields.encrypt_type = [session.type];
        }
        if (options.compress) {
            payload = zlib.deflateSync(payload);
            fields.compress_algorimth = 1;
        }
        Object.assign(fields, options.frame || {}, { payload });
        const record = bytesOf('Virlo', fields);
        const prefix = Buffer.alloc(4);
        prefix.writeUInt32BE(record.length);
        this.socket.write(Buffer.concat([prefix, record]));
    }

    // A login frame; with encryptType the session key is drawn, wrapped and used for the payload.
    login(provision, options = {}) {
        const frame = Object.assign({ guid: { app_key: 'app', name: 'alice', domain: 'example' } }, options.frame || {});
        if (options.encryptType > 0) {
            const key = crypto.randomBytes(options.encryptType === 2 ? 32 : 16);
            frame.encrypt_key = wrapKey(options.publicKey, key);
            this.session = { type: options.encryptType, key };
        } else {
            this.session = null;
        }
        this.send('PROVISION', 'Provision', provision, { frame });
    }

    ping(options) {
        this.send('UNREAD', 'CommUnreadUL', {}, options);
    }

    close() {
        this.socket.destroy();
    }
}

// ---- the control interface -----------------------------------------------------------------------

let server;
let ports;
let keys;
let clients = [];
let keyDir;

function control(method, urlPath, body, rawBody) {
    return new Promise((resolve, reject) => {
        const text = rawBody !== undefined ? rawBody : body === undefined ? '' : JSON.stringify(body);
        const req = http.request(
            {
                host: '127.0.0.1',
                port: ports.control,
                method,
                path: urlPath,
                agent: false,
                headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) },
            },
            (res) => {
                const chunks = [];
                res.on('data', (c) => chunks.push(c));
                res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(Buffer.concat(chunks).toString()) }));
            },
        );
        req.on('error', reject);
        req.end(text);
    });
}

async function post(name, body) {
    const answer = await control('POST', '/__control/' + name, body || {});
    assert.strictEqual(answer.status, 200, JSON.stringify(answer.body));
    return answer.body;
}

async function get(name) {
    const answer = await control('GET', '/__control/' + name);
    assert.strictEqual(answer.status, 200, JSON.stringify(answer.body));
    return answer.body;
}

async function open(listener = 'virlo') {
    const client = await Client.open(ports[listener]);
    clients.push(client);
    return client;
}

// A client whose login was accepted (the reply is read).
async function loggedIn(options = {}) {
    const client = await open(options.listener);
    client.login({ resource: 'r1', auth: 'token' }, options);
    const reply = await client.next();
    assert.strictEqual(reply.command, 'PROVISION');
    return client;
}

function makeKey(dir, name) {
    const file = path.join(dir, name);
    execFileSync('openssl', ['genpkey', '-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048', '-out', file], {
        stdio: 'ignore',
    });
    const privateKey = fs.readFileSync(file, 'utf8');
    return { file, privateKey, publicKey: crypto.createPublicKey(privateKey).export({ type: 'spki', format: 'pem' }) };
}

const ALICE = { app_key: 'app', name: 'alice', domain: 'example' };
const PEER = { app_key: 'app', name: 'bob', domain: 'example' };
const METAS = [
    { ns: 'CHAT', id: '11', from: PEER, to: ALICE, body: { type: 'CHAT', contents: [{ type: 'TEXT', text: 'hello' }] } },
    { ns: 'MUC', id: '12', body: { muc_id: { name: 'g1' }, operation: 'JOIN', to: [ALICE] } },
    { ns: 'ROSTER', id: '13', body: { operation: 'ADD', reason: 'hi', to: [PEER], bi_direction: true } },
    { ns: 'CONFERENCE', id: '14', body: { session_id: 's1', operation: 'INITIATE', content: '{"a":1}' } },
    { ns: 'STATISTIC', id: '15', body: { operation: 'USER_KICKED_BY_OTHER_DEVICE' } },
];

function bodyOf(meta) {
    return json(BODY[meta.ns], Buffer.from(meta.payload));
}

function metaJson(m) {
    return T('Meta').toObject(T('Meta').fromObject(m), { longs: String, enums: String, bytes: String });
}

before(() => {
    keyDir = fs.mkdtempSync(path.join(os.tmpdir(), 'chat-server-test-'));
    keys = { main: makeKey(keyDir, 'main.pem'), other: makeKey(keyDir, 'other.pem') };
});

beforeEach(async () => {
    if (!server) {
        server = new ChatServer();
        ports = await server.start();
    }
    await post('reset');
    const answer = await post('key', { privateKey: keys.main.privateKey });
    assert.strictEqual(answer.publicKey, keys.main.publicKey);
});

afterEach(() => {
    for (const c of clients) c.close();
    clients = [];
});

after(async () => {
    if (server) await server.stop();
    fs.rmSync(keyDir, { recursive: true, force: true });
});

// ---- tests -----------------------------------------------------------------------------------------

describe('process', () => {
    it('prints its four ports as one JSON line and exits when its input closes', async (t) => {
        const child = spawn(process.execPath, [path.join(SERVICE_DIR, 'chat-server.js'), '--private-key', keys.main.file], {
            stdio: ['pipe', 'pipe', 'inherit'],
        });
        const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
        // A failed check must not leave the child holding this process open.
        t.after(() => child.kill());
        const line = await new Promise((resolve) => {
            let text = '';
            child.stdout.on('data', (c) => {
                text += c;
                if (text.includes('\n')) resolve(text.split('\n')[0]);
            });
        });
        const printed = JSON.parse(line);
        assert.deepStrictEqual(Object.keys(printed), ['virlo', 'virlo2', 'dnsTcp', 'control']);
        assert.strictEqual(new Set(Object.values(printed)).size, 4);
        for (const port of Object.values(printed)) assert.ok(Number.isInteger(port) && port > 0);
        // The key given on the command line serves at once: a wrapped key unwraps.
        const client = await Client.open(printed.virlo);
        clients.push(client);
        client.login({ resource: 'p' }, { encryptType: 1, publicKey: keys.main.publicKey });
        const reply = await client.next();
        assert.strictEqual(reply.dl.status.error_code, 'OK');
        child.stdin.end();
        assert.strictEqual(await exited, 0);
    });
});

describe('login', () => {
    it('accepts by default with the login resource, no compression, and records the login', async () => {
        const client = await open();
        client.login({ os_type: 'OS_LINUX', version: '1.0', resource: 'dev1', auth: 'tok', is_manual_login: true }, {
            frame: { auth: 'tok' },
        });
        const reply = await client.next();
        assert.strictEqual(reply.command, 'PROVISION');
        assert.deepStrictEqual(reply.dl, { compress_type: ['COMPRESS_NONE'], status: { error_code: 'OK' }, resource: 'dev1' });
        assert.strictEqual(reply.frame.compress_algorimth, undefined);
        const [entry] = (await post('wait', { exchange: 'login' })).entries;
        assert.strictEqual(entry.listener, 'virlo');
        assert.strictEqual(entry.frame.auth, 'tok');
        assert.deepStrictEqual(entry.frame.guid, ALICE);
        assert.deepStrictEqual(entry.record, { os_type: 'OS_LINUX', version: '1.0', is_manual_login: true, resource: 'dev1', auth: 'tok' });
        assert.strictEqual(entry.encrypted, false);
        const [conn] = await get('connections');
        assert.deepStrictEqual(conn, { id: entry.conn, listener: 'virlo', open: true, loggedIn: true, encryptType: 0, compress: 0, resource: 'dev1', user: 'alice', routed: 0 });
    });

    const cases = [
        { name: 'refusal UNAUTHORIZED', script: { status: 2 }, dl: { status: { error_code: 'UNAUTHORIZED' } } },
        { name: 'refusal by name with a reason', script: { status: 'TOO_MANY_DEVICES', reason: 'no' }, dl: { status: { error_code: 'TOO_MANY_DEVICES', reason: 'no' } } },
        { name: 'ENCRYPT_DISABLE', script: { status: 16 }, dl: { status: { error_code: 'ENCRYPT_DISABLE' } } },
        { name: 'ENCRYPT_ENABLE hands out the public key', script: { status: 17 }, dl: { status: { error_code: 'ENCRYPT_ENABLE' }, encrypt_key: 'PUBLIC' } },
        { name: 'DECRYPT_FAILURE hands out the public key', script: { status: 18 }, dl: { status: { error_code: 'DECRYPT_FAILURE' }, encrypt_key: 'PUBLIC' } },
        { name: 'a given key', script: { status: 17, encryptKey: 'k' }, dl: { status: { error_code: 'ENCRYPT_ENABLE' }, encrypt_key: 'k' } },
        { name: 'accept without status', script: { noStatus: true, resource: 'srv' }, dl: { compress_type: ['COMPRESS_NONE'], resource: 'srv' } },
        { name: 'accept with zlib', script: { resource: 'z', compress: 1 }, dl: { compress_type: ['COMPRESS_ZLIB'], status: { error_code: 'OK' }, resource: 'z' } },
        { name: 'fields laid over', script: { record: { encrypt_type: ['ENCRYPT_AES_256_CBC'] } }, dl: { compress_type: ['COMPRESS_NONE'], encrypt_type: ['ENCRYPT_AES_256_CBC'], status: { error_code: 'OK' }, resource: 'r1' } },
        { name: 'redirect to the second listener', script: { redirect: 'virlo2' }, dl: { status: { error_code: 'REDIRECT', redirect_info: [{ host: '127.0.0.1', port: 'VIRLO2' }] } } },
        { name: 'redirect to given hosts', script: { redirect: [{ host: 'h1', port: 1 }, { host: 'h2', port: 2 }] }, dl: { status: { error_code: 'REDIRECT', redirect_info: [{ host: 'h1', port: 1 }, { host: 'h2', port: 2 }] } } },
    ];
    for (const c of cases) {
        it('answers as scripted: ' + c.name, async () => {
            await post('provision', c.script);
            const client = await open();
            client.login({ resource: 'r1' });
            const reply = await client.next();
            const expected = JSON.parse(JSON.stringify(c.dl).replace('"PUBLIC"', JSON.stringify(keys.main.publicKey)).replace('"VIRLO2"', String(ports.virlo2)));
            assert.deepStrictEqual(reply.dl, expected);
            const [conn] = await get('connections');
            assert.strictEqual(conn.loggedIn, expected.resource !== undefined);
        });
    }

    it('after a redirect the second listener takes the login and records it under its name', async () => {
        await post('provision', { listener: 'virlo', redirect: 'virlo2' });
        const first = await open();
        first.login({ resource: 'r1' });
        const redirect = (await first.next()).dl.status.redirect_info[0];
        const second = await Client.open(redirect.port);
        clients.push(second);
        second.login({ resource: 'r1' });
        assert.strictEqual((await second.next()).dl.status.error_code, 'OK');
        const logins = (await post('wait', { exchange: 'login', count: 2 })).entries;
        assert.deepStrictEqual(logins.map((e) => e.listener), ['virlo', 'virlo2']);
    });

    it('serves a script only on its listener and as many times as given', async () => {
        await post('provision', { listener: 'virlo2', status: 13 });
        await post('provision', { status: 12, times: 2 });
        const client = await open();
        const codes = [];
        for (let i = 0; i < 3; i++) {
            client.login({ resource: 'r1' });
            codes.push((await client.next()).dl.status.error_code);
        }
        assert.deepStrictEqual(codes, ['IM_FORBIDDEN', 'IM_FORBIDDEN', 'OK']);
        const other = await open('virlo2');
        other.login({ resource: 'r1' });
        assert.strictEqual((await other.next()).dl.status.error_code, 'TOO_MANY_DEVICES');
    });

    it('keeps a script with times -1 for every login', async () => {
        await post('provision', { status: 1, times: -1 });
        const client = await open();
        for (let i = 0; i < 3; i++) {
            client.login({});
            assert.strictEqual((await client.next()).dl.status.error_code, 'FAIL');
        }
    });

    it('stays silent when scripted so: the next answer is the pong', async () => {
        await post('provision', { silent: true });
        const client = await open();
        client.login({ resource: 'r1' });
        client.ping();
        assert.strictEqual((await client.next()).command, 'UNREAD');
    });

    it('closes a link idle for the set time, and traffic restarts the clock', async () => {
        assert.deepStrictEqual(await post('idle', { closeAfterMs: 150 }), { closeAfterMs: 150 });
        const client = await open();
        client.login({ resource: 'r1' });
        await client.next();
        const loggedInAt = Date.now();
        await new Promise((resolve) => setTimeout(resolve, 80));
        client.ping();
        assert.strictEqual(await client.closed, false);
        assert.ok(Date.now() - loggedInAt >= 200);
        const [entry] = (await post('wait', { kind: 'idleClose' })).entries;
        assert.strictEqual(entry.listener, 'virlo');
        await post('reset');
        const other = await open();
        other.login({ resource: 'r2' });
        await other.next();
        await new Promise((resolve) => setTimeout(resolve, 200));
        const [conn] = await get('connections');
        assert.strictEqual(conn.open, true);
    });

    it('silences a logged-in connection until told to answer again, and only that one', async () => {
        const client = await open();
        client.login({ resource: 'r1' });
        await client.next();
        const bytesBefore = Buffer.concat(client.raw).length;
        const { silenced } = await post('silence', {});
        assert.strictEqual(silenced.length, 1);
        client.ping();
        await post('notice', { queue: { app_key: 'app', name: 'alice', domain: 'example' } });
        const { entries } = await post('wait', { kind: 'silenced', count: 2 });
        assert.deepStrictEqual(entries.map((e) => e.command).sort(), ['NOTICE', 'UNREAD']);
        assert.strictEqual(Buffer.concat(client.raw).length, bytesBefore);
        assert.ok((await get('connections')).every((c) => c.open));
        // A connection made meanwhile is answered as usual.
        const other = await open();
        other.login({ resource: 'r2' });
        assert.strictEqual((await other.next()).command, 'PROVISION');
        assert.deepStrictEqual(await post('silence', { on: false }), { silenced });
        client.ping();
        assert.strictEqual((await client.next()).command, 'UNREAD');
    });

    it('closes without answering when silent and close', async () => {
        await post('provision', { silent: true, close: true });
        const client = await open();
        client.login({ resource: 'r1' });
        assert.strictEqual(await client.closed, false);
        assert.strictEqual(client.raw.length, 0);
        await post('wait', { kind: 'closed' });
    });

    it('holds the answer until released, after later frames', async () => {
        await post('provision', { hold: true });
        const client = await open();
        client.login({ resource: 'r1' });
        client.ping();
        assert.strictEqual((await client.next()).command, 'UNREAD');
        assert.deepStrictEqual(await post('release'), { released: 1 });
        assert.strictEqual((await client.next()).dl.status.error_code, 'OK');
    });

    it('answers after the scripted delay, after later frames', async () => {
        await post('provision', { delayMs: 100 });
        const client = await open();
        client.login({ resource: 'r1' });
        client.ping();
        assert.deepStrictEqual([(await client.next()).command, (await client.next()).command], ['UNREAD', 'PROVISION']);
    });
});

describe('encryption', () => {
    for (const type of [1, 2]) {
        it('unwraps the session key of encrypt type ' + type + ' and encrypts its frames under it', async () => {
            const client = await open();
            client.login({ resource: 'enc', auth: 'secret' }, { encryptType: type, publicKey: keys.main.publicKey });
            const reply = await client.next();
            // The login reply travels plain: it decoded without the key.
            assert.strictEqual(reply.dl.status.error_code, 'OK');
            const [login] = (await post('wait', { exchange: 'login' })).entries;
            assert.strictEqual(login.sessionKey, client.session.key.toString('hex'));
            assert.strictEqual(login.encrypted, true);
            assert.strictEqual(login.record.auth, 'secret');
            assert.strictEqual((await get('connections'))[0].encryptType, type);

            client.ping();
            const pong = await client.next();
            assert.strictEqual(pong.error, undefined);
            assert.match(pong.wirePayload.toString('latin1'), /^([A-Za-z0-9+/=]{1,72}\n)+$/);
            assert.deepStrictEqual(pong.frame.encrypt_type, [type === 1 ? 'ENCRYPT_AES_128_CBC' : 'ENCRYPT_AES_256_CBC']);
            assert.ok(pong.dl.timestamp);

            // A login of encrypt type 0 on the same link drops the key: frames go plain again.
            client.login({ resource: 'enc' });
            assert.strictEqual((await client.next()).dl.status.error_code, 'OK');
            client.ping();
            const plain = await client.next();
            assert.strictEqual(plain.error, undefined);
            assert.strictEqual(plain.frame.encrypt_type, undefined);
        });
    }

    it('undoes compression before decryption both ways', async () => {
        await post('provision', { compress: 1 });
        const client = await loggedIn({ encryptType: 1, publicKey: keys.main.publicKey });
        client.send('SYNC', 'CommSyncUL', { meta: metaJson({ id: '99', ns: 'CHAT', to: PEER }) }, { compress: true });
        const ack = await client.next();
        assert.strictEqual(ack.frame.compress_algorimth, 1);
        assert.strictEqual(ack.dl.meta_id, '99');
        const [upload] = (await post('wait', { exchange: 'upload' })).entries;
        assert.deepStrictEqual([upload.compressed, upload.encrypted], [true, true]);
    });

    it('answers DECRYPT_FAILURE with its key to a key it cannot unwrap, and a plain relogin drops the key', async () => {
        const client = await open();
        client.login({ resource: 'r1' }, { encryptType: 1, publicKey: keys.other.publicKey });
        const reply = await client.next();
        assert.deepStrictEqual(reply.dl, { status: { error_code: 'DECRYPT_FAILURE' }, encrypt_key: keys.main.publicKey });
        const [login] = (await post('wait', { exchange: 'login' })).entries;
        assert.match(login.error, /^cipher/);

        client.login({ resource: 'r1' });
        assert.strictEqual((await client.next()).dl.status.error_code, 'OK');
        client.ping();
        const pong = await client.next();
        assert.strictEqual(pong.error, undefined);
        assert.strictEqual(pong.frame.encrypt_type, undefined);
        assert.strictEqual((await get('connections'))[0].encryptType, 0);
    });

    it('decrypts every payload of an encrypted frame: empty text is refused, one padding block is an empty request', async () => {
        for (const type of [1, 2]) {
            await post('reset');
            const client = await loggedIn({ encryptType: type, publicKey: keys.main.publicKey });
            // An empty unread request left as it is, under the encrypted label.
            client.send('UNREAD', 'CommUnreadUL', {}, { session: null, frame: { encrypt_type: [type] } });
            client.ping();
            const pong = await client.next();
            assert.strictEqual(pong.error, undefined);
            const entries = (await post('wait', { exchange: 'unread', count: 2 })).entries;
            assert.strictEqual(entries[0].error, 'cipher: payload does not decrypt');
            assert.strictEqual(entries[1].error, undefined);
            assert.strictEqual(entries[1].encrypted, true);
            // The ping's payload: the padding block alone, 24 Base64 characters and a line break.
            assert.match(Buffer.from(entries[1].frame.payload, 'hex').toString('latin1'), /^[A-Za-z0-9+/]{22}==\n$/);
            assert.strictEqual(entries[1].plain, '');
            client.close();
        }
    });

    it('records a frame that claims encryption without a session key and does not answer it', async () => {
        const client = await loggedIn();
        client.send('UNREAD', 'CommUnreadUL', {}, { frame: { encrypt_type: [1] } });
        client.ping();
        const pong = await client.next();
        assert.strictEqual(pong.command, 'UNREAD');
        const entries = (await post('wait', { exchange: 'unread', count: 2 })).entries;
        assert.strictEqual(entries[0].error, 'cipher: no session key');
        assert.strictEqual(entries[1].error, undefined);
        await post('notice', { queue: PEER });
        assert.strictEqual((await client.next()).command, 'NOTICE');
    });
});

describe('uploads', () => {
    const upload = (client, id, ns = 'CHAT', body) =>
        client.send('SYNC', 'CommSyncUL', {
            meta: metaJson({ id, ns, from: ALICE, to: PEER, payload: body ? bytesOf(BODY[ns], body) : undefined }),
        });

    it('answers with status OK, the meta id and a server id, and records the decoded body', async () => {
        const client = await loggedIn();
        upload(client, '18446744073709551615', 'CHAT', { type: 'CHAT', contents: [{ type: 'TEXT', text: 'hi' }] });
        const ack = await client.next();
        assert.strictEqual(ack.dl.meta_id, '18446744073709551615');
        assert.deepStrictEqual(ack.dl.status, { error_code: 'OK' });
        assert.match(ack.dl.server_id, /^[1-9][0-9]*$/);
        const [entry] = (await post('wait', { exchange: 'upload' })).entries;
        assert.strictEqual(entry.ns, 'CHAT');
        assert.deepStrictEqual(entry.record.meta.body, { type: 'CHAT', contents: [{ type: 'TEXT', text: 'hi' }] });
        assert.deepStrictEqual(entry.record.meta.to, PEER);
    });

    it('answers with a scripted status, reason and server id', async () => {
        await post('ack', { status: 7, reason: 'denied', serverId: '555' });
        const client = await loggedIn();
        upload(client, '1');
        const ack = await client.next();
        assert.deepStrictEqual(ack.dl.status, { error_code: 'PERMISSION_DENIED', reason: 'denied' });
        assert.strictEqual(ack.dl.server_id, '555');
    });

    // Each case uploads metas 1 and 2 (the script applies to 1) and lists the meta ids answered.
    const actions = [
        { name: 'duplicate', script: { action: 'duplicate' }, answered: ['1', '1', '2'] },
        { name: 'three copies', script: { action: 'duplicate', copies: 3 }, answered: ['1', '1', '1', '2'] },
        { name: 'drop', script: { action: 'drop' }, answered: ['2'] },
        { name: 'delay', script: { action: 'delay', delayMs: 100 }, answered: ['2', '1'] },
    ];
    for (const c of actions) {
        it('acts as scripted: ' + c.name, async () => {
            await post('ack', c.script);
            const client = await loggedIn();
            upload(client, '1');
            upload(client, '2');
            const answered = [];
            for (let i = 0; i < c.answered.length; i++) answered.push((await client.next()).dl.meta_id);
            assert.deepStrictEqual(answered, c.answered);
            // Nothing else comes: the next frame is a marker notice.
            await post('notice', { queue: PEER });
            assert.strictEqual((await client.next()).command, 'NOTICE');
        });
    }

    it('holds an ack until released', async () => {
        await post('ack', { action: 'hold' });
        const client = await loggedIn();
        upload(client, '1');
        upload(client, '2');
        assert.strictEqual((await client.next()).dl.meta_id, '2');
        assert.deepStrictEqual(await post('release'), { released: 1 });
        assert.strictEqual((await client.next()).dl.meta_id, '1');
    });

    it('sends the "then" frames right after the answer, also after a dropped one', async () => {
        const event = (operation) => ({
            command: 'SYNC',
            record: { metas: [{ id: '9', ns: 'ROSTER', from: PEER, to: ALICE, body: { operation, from: PEER } }] },
        });
        await post('ack', { ns: 'ROSTER', then: [event('REMOVE'), event('ACCEPT')] });
        await post('ack', { ns: 'ROSTER', action: 'drop', then: [event('BAN')] });
        const client = await loggedIn();
        upload(client, '1', 'ROSTER', { operation: 'REMOVE', to: [PEER] });
        assert.strictEqual((await client.next()).dl.meta_id, '1');
        const operations = async () => {
            const frame = await client.next();
            return json('RosterBody', Buffer.from(frame.dl.metas[0].payload)).operation;
        };
        assert.deepStrictEqual([await operations(), await operations()], ['REMOVE', 'ACCEPT']);
        upload(client, '2', 'ROSTER', { operation: 'BAN', to: [PEER] });
        assert.strictEqual(await operations(), 'BAN');
    });

    it('applies a namespace script only to metas of that namespace', async () => {
        await post('ack', { ns: 'ROSTER', action: 'drop' });
        const client = await loggedIn();
        upload(client, '1', 'CHAT');
        upload(client, '2', 'ROSTER', { operation: 'ADD', to: [PEER] });
        upload(client, '3', 'ROSTER', { operation: 'REMOVE', to: [PEER] });
        assert.deepStrictEqual([(await client.next()).dl.meta_id, (await client.next()).dl.meta_id], ['1', '3']);
        const uploads = (await post('wait', { exchange: 'upload', ns: 'ROSTER', count: 2 })).entries;
        assert.deepStrictEqual(uploads.map((e) => e.record.meta.body.operation), ['ADD', 'REMOVE']);
    });
});

describe('unread and queues', () => {
    it('answers a ping with the empty unread reply, or withholds it', async () => {
        await post('unread', { withhold: true });
        const client = await loggedIn();
        client.ping();
        client.ping();
        const pong = await client.next();
        assert.strictEqual(pong.command, 'UNREAD');
        assert.strictEqual(pong.dl.unread, undefined);
        assert.strictEqual(pong.dl.status, undefined);
        await post('notice', { queue: PEER });
        assert.strictEqual((await client.next()).command, 'NOTICE');
        assert.strictEqual((await post('wait', { exchange: 'unread', count: 2 })).entries.length, 2);
    });

    it('answers with a scripted redirect', async () => {
        await post('unread', { status: 5, redirect: 'virlo2' });
        const client = await loggedIn();
        client.ping();
        assert.deepStrictEqual((await client.next()).dl.status, {
            error_code: 'REDIRECT',
            redirect_info: [{ host: '127.0.0.1', port: ports.virlo2 }],
        });
    });

    it('pages a stored queue of every namespace with next_key and empties it after the last page', async () => {
        assert.deepStrictEqual(await post('queue', { queue: ALICE, metas: METAS, pageSize: 2, keyBase: 100 }), { stored: 5 });
        const client = await loggedIn();
        client.ping();
        assert.deepStrictEqual((await client.next()).dl.unread, [{ queue: ALICE, n: 5 }]);
        const pages = [];
        for (let key = 0; pages.length < 5; ) {
            client.send('SYNC', 'CommSyncUL', key ? { queue: ALICE, key: String(key) } : { queue: ALICE });
            const page = (await client.next()).dl;
            assert.deepStrictEqual(page.queue, ALICE);
            pages.push({ ids: (page.metas || []).map((m) => m.id), next: page.next_key, last: page.is_last });
            for (const meta of page.metas || []) {
                const sent = METAS.find((m) => m.id === meta.id);
                assert.strictEqual(meta.ns, sent.ns);
                assert.deepStrictEqual(bodyOf(meta), sent.body, sent.ns);
            }
            if (!page.next_key) break;
            key = Number(page.next_key);
        }
        assert.deepStrictEqual(pages, [
            { ids: ['11', '12'], next: '102', last: undefined },
            { ids: ['13', '14'], next: '104', last: undefined },
            { ids: ['15'], next: undefined, last: true },
        ]);
        client.send('SYNC', 'CommSyncUL', { queue: ALICE });
        assert.deepStrictEqual((await client.next()).dl.metas, undefined);
        client.ping();
        assert.strictEqual((await client.next()).dl.unread, undefined);
        const pulls = (await post('wait', { exchange: 'pull', count: 4 })).entries;
        assert.deepStrictEqual(pulls.map((e) => e.record.key), [undefined, '102', '104', undefined]);
    });

    it('keeps a queue stored with keep, and answers an unknown queue with an empty last page', async () => {
        await post('queue', { queue: ALICE, metas: METAS.slice(0, 1), keep: true });
        const client = await loggedIn();
        for (let i = 0; i < 2; i++) {
            client.send('SYNC', 'CommSyncUL', { queue: ALICE });
            assert.deepStrictEqual((await client.next()).dl.metas.map((m) => m.id), ['11']);
        }
        client.send('SYNC', 'CommSyncUL', { queue: PEER });
        const empty = (await client.next()).dl;
        assert.deepStrictEqual([empty.metas, empty.is_last, empty.queue], [undefined, true, PEER]);
    });

    it('answers pulls of a scripted queue with the scripted page, as many times as asked', async () => {
        await post('queue', { queue: ALICE, metas: METAS.slice(0, 1) });
        await post('pull', { queue: 'alice', record: { metas: METAS.slice(1, 2), is_last: true, next_key: '77' }, times: 2 });
        const client = await loggedIn();
        const pages = [];
        for (const queue of [PEER, ALICE, ALICE, ALICE]) {
            client.send('SYNC', 'CommSyncUL', { queue, key: '77' });
            const page = (await client.next()).dl;
            pages.push([page.queue.name, (page.metas || []).map((m) => m.id), page.next_key, page.is_last]);
        }
        assert.deepStrictEqual(pages, [
            [PEER.name, [], undefined, true],
            ['alice', [METAS[1].id], '77', true],
            ['alice', [METAS[1].id], '77', true],
            ['alice', [], undefined, true],
        ]);
    });

    it('names a next key not named before in each answer of a script with fresh keys', async () => {
        await post('pull', { queue: 'alice', record: { metas: METAS.slice(0, 1), next_key: '500' }, times: -1, freshKeys: true });
        const client = await loggedIn();
        const keys = [];
        for (const key of ['0', '501', '0']) {
            client.send('SYNC', 'CommSyncUL', { queue: ALICE, key });
            const page = (await client.next()).dl;
            keys.push([page.next_key, page.is_last, (page.metas || []).map((m) => m.id)]);
        }
        assert.deepStrictEqual(keys, [
            ['501', undefined, [METAS[0].id]],
            ['502', undefined, [METAS[0].id]],
            ['503', undefined, [METAS[0].id]],
        ]);
    });

    it('answers a roaming pull with the roaming store, the meta id and is_roam', async () => {
        await post('queue', { queue: PEER, roam: true, metas: METAS.slice(0, 1).concat([Object.assign({}, METAS[0], { id: '21' })]), pageSize: 1 });
        const client = await loggedIn();
        const roam = (key) =>
            client.send('SYNC', 'CommSyncUL', { meta: metaJson({ id: '77', ns: 'CHAT', to: PEER }), queue: PEER, is_roam: true, key });
        roam(undefined);
        const first = (await client.next()).dl;
        assert.deepStrictEqual(
            [first.meta_id, first.is_roam, first.metas.map((m) => m.id), first.next_key, first.status],
            ['77', true, ['11'], '1', { error_code: 'OK' }],
        );
        roam('1');
        const second = (await client.next()).dl;
        assert.deepStrictEqual([second.metas.map((m) => m.id), second.is_last], [['21'], true]);
        roam(undefined);
        assert.deepStrictEqual((await client.next()).dl.metas.map((m) => m.id), ['11']);
        assert.strictEqual((await post('wait', { exchange: 'roam', count: 3 })).entries.length, 3);
    });
});

describe('pushes', () => {
    it('pushes a page of metas of every namespace, a notice and a login record', async () => {
        const client = await loggedIn();
        await post('push', { command: 'SYNC', record: { metas: METAS, queue: ALICE, next_key: 9 } });
        const page = (await client.next()).dl;
        assert.deepStrictEqual(page.metas.map((m) => [m.ns, bodyOf(m)]), METAS.map((m) => [m.ns, m.body]));
        assert.strictEqual(page.next_key, '9');
        await post('notice', { queue: ALICE });
        assert.deepStrictEqual((await client.next()).dl, { queue: ALICE });
        await post('push', { command: 'PROVISION', record: { status: { error_code: 0 }, resource: 'again' } });
        assert.strictEqual((await client.next()).dl.resource, 'again');
    });

    it('pushes one group notification from a compact body to every connection of the user', async () => {
        const first = await loggedIn();
        const second = await loggedIn();
        const answer = await post('muc', {
            user: 'Alice',
            muc: 'g1',
            operation: 'KICK',
            from: 'bob',
            resource: 'pc',
            targets: ['alice', 'carol'],
            reason: 'bye',
            status: 0,
        });
        assert.strictEqual(answer.sent, 2);
        const expected = {
            muc_id: { app_key: 'app', name: 'g1', domain: 'conference.example' },
            operation: 'KICK',
            from: { app_key: 'app', name: 'bob', domain: 'example', client_resource: 'pc' },
            to: [ALICE, { app_key: 'app', name: 'carol', domain: 'example' }],
            reason: 'bye',
            status: { error_code: 'OK' },
        };
        for (const client of [first, second]) {
            const metas = (await client.next()).dl.metas;
            assert.deepStrictEqual(metas.map((m) => [m.ns, bodyOf(m)]), [['MUC', expected]]);
        }
        // A status without code, a chat room, no status at all.
        await post('muc', { user: 'alice', muc: 'r1', operation: 'LEAVE', from: 'alice', isChatroom: true, status: {}, conn: undefined });
        const room = bodyOf((await first.next()).dl.metas[0]);
        assert.deepStrictEqual([room.is_chatroom, room.status], [true, {}]);
        await assert.rejects(post('muc', { muc: 'g1' }));
    });

    it('compresses when asked, encrypts on an encrypted connection, and refuses encryption without a key', async () => {
        const plain = await loggedIn();
        await post('push', { command: 'NOTICE', record: { queue: ALICE }, compress: 1 });
        const squeezed = await plain.next();
        assert.deepStrictEqual([squeezed.frame.compress_algorimth, squeezed.dl], [1, { queue: ALICE }]);
        const refused = await control('POST', '/__control/push', { command: 'NOTICE', encrypt: true });
        assert.strictEqual(refused.status, 409);

        const sealed = await loggedIn({ encryptType: 2, publicKey: keys.main.publicKey });
        await post('push', { command: 'NOTICE', record: { queue: PEER } });
        const notice = await sealed.next();
        assert.deepStrictEqual(notice.dl, { queue: PEER });
        assert.notDeepStrictEqual(notice.wirePayload, notice.payload);
        // An older connection is reached by its id.
        const [first] = await get('connections');
        await post('notice', { conn: first.id, queue: PEER });
        assert.deepStrictEqual((await plain.next()).dl, { queue: PEER });
    });
});

describe('malformed frames', () => {
    // Each is followed by a notice, which must still arrive whole: the stream stays framed.
    const cases = [
        { kind: 'zeroLength', error: 'no command', record: '' },
        { kind: 'noCommand', error: 'no command' },
        { kind: 'garbage', error: 'record' },
        { kind: 'garbage', hex: '4a05', error: 'record' },
        { kind: 'badZlib', command: 'UNREAD', error: 'zlib' },
        { kind: 'badCipher', error: 'cipher', encrypted: true },
        { kind: 'badCipher', error: 'cipher', encrypted: true, compressed: true },
        { kind: 'raw', hex: '000000024001', command: 'UNREAD' },
    ];
    for (const c of cases) {
        it('sends ' + c.kind + (c.hex ? ' ' + c.hex : '') + (c.compressed ? ' compressed' : ''), async () => {
            if (c.compressed) await post('provision', { compress: 1 });
            const client = await loggedIn(c.encrypted ? { encryptType: 1, publicKey: keys.main.publicKey } : {});
            const sent = await post('malformed', { kind: c.kind, hex: c.hex, command: c.command });
            await post('notice', { queue: ALICE });
            const bad = await client.next();
            assert.strictEqual(bad.record.length + 4, sent.sent);
            assert.strictEqual(bad.error, c.error);
            if (c.record !== undefined) assert.strictEqual(bad.record.toString('hex'), c.record);
            if (c.command) assert.strictEqual(bad.command, c.command);
            if (c.compressed) assert.strictEqual(bad.frame.compress_algorimth, 1);
            assert.deepStrictEqual((await client.next()).dl, { queue: ALICE });
        });
    }

    it('sends an oversized length prefix that is never followed by its record', async () => {
        const client = await loggedIn();
        const before = Buffer.concat(client.raw).length;
        await post('malformed', { kind: 'oversized' });
        await post('malformed', { kind: 'oversized', length: 10, hex: '08' });
        const all = await client.bytes(before + 11);
        assert.strictEqual(all.subarray(before).toString('hex'), '7fffffff0801' + '0000000a08');
        assert.strictEqual(client.frames.length, 0);
    });

    it('trickles a frame a byte at a time up to its length', async () => {
        const client = await loggedIn();
        const before = Buffer.concat(client.raw).length;
        assert.deepStrictEqual(await post('malformed', { kind: 'trickle', length: 6, everyMs: 5 }), { sent: 4 });
        const all = await client.bytes(before + 10);
        assert.strictEqual(all.subarray(before).toString('hex'), '00000006' + '5a'.repeat(6));
    });
});

describe('connections and records', () => {
    for (const reset of [false, true]) {
        it('closes a connection ' + (reset ? 'with a reset' : 'in order') + ' and records it', async () => {
            const client = await loggedIn();
            const [conn] = await get('connections');
            assert.deepStrictEqual(await post('close', { reset }), { closed: [conn.id] });
            assert.strictEqual(await client.closed, reset);
            const [closed] = (await post('wait', { kind: 'closed' })).entries;
            assert.strictEqual(closed.conn, conn.id);
            assert.strictEqual((await get('connections'))[0].open, false);
        });
    }

    it('records a client that goes away', async () => {
        const client = await open();
        client.close();
        const entries = (await post('wait', { kind: 'closed' })).entries;
        assert.strictEqual(entries.length, 1);
        assert.deepStrictEqual(
            (await get('received')).map((e) => e.kind),
            ['open', 'closed'],
        );
    });

    it('waits for entries that have not come yet, and filters the record', async () => {
        const client = await loggedIn();
        const waited = post('wait', { exchange: 'unread', count: 2 });
        client.ping();
        client.ping();
        const entries = (await waited).entries;
        assert.deepStrictEqual(entries.map((e) => e.command), ['UNREAD', 'UNREAD']);
        const since = (await control('GET', '/__control/received?exchange=unread&since=' + entries[0].seq)).body;
        assert.deepStrictEqual(since.map((e) => e.seq), [entries[1].seq]);
    });

    it('answers a wait that times out with 408 and what matched so far', async () => {
        const answer = await control('POST', '/__control/wait', { command: 'NOTICE', timeoutMs: 50 });
        assert.deepStrictEqual(answer, { status: 408, body: { error: 'timeout', entries: [] } });
    });

    it('records a garbage frame from a client and still answers the next one', async () => {
        const client = await loggedIn();
        client.socket.write(Buffer.from('00000003ffffff', 'hex'));
        client.ping();
        assert.strictEqual((await client.next()).command, 'UNREAD');
        const frames = (await post('wait', { kind: 'frame', count: 3 })).entries;
        assert.match(frames[1].error, /^record/);
    });

    it('forgets scripts, stores and connections on reset', async () => {
        await post('provision', { status: 2 });
        await post('queue', { queue: ALICE, metas: METAS });
        const old = await open();
        await post('wait', { kind: 'open' });
        await post('reset');
        assert.strictEqual(await old.closed, false);
        assert.deepStrictEqual(await get('connections'), []);
        const client = await open();
        client.login({ resource: 'r1' });
        assert.strictEqual((await client.next()).dl.status.error_code, 'OK');
        client.ping();
        assert.strictEqual((await client.next()).dl.unread, undefined);
        assert.deepStrictEqual((await get('received')).map((e) => e.kind), ['open', 'frame', 'frame']);
    });

    const refusals = [
        { name: 'unknown route', method: 'GET', path: '/__control/nothing', status: 404 },
        { name: 'bad JSON', method: 'POST', path: '/__control/ack', raw: '{', status: 400 },
        { name: 'push with no connection', method: 'POST', path: '/__control/push', body: { command: 'SYNC' }, status: 409 },
        { name: 'unknown connection', method: 'POST', path: '/__control/notice', body: { conn: 999 }, status: 404 },
        { name: 'queue without queue', method: 'POST', path: '/__control/queue', body: { metas: [] }, status: 400 },
        { name: 'meta of no namespace', method: 'POST', path: '/__control/queue', body: { queue: ALICE, metas: [{ ns: 'NOPE', body: {} }] }, status: 400 },
        { name: 'meta with an unknown field', method: 'POST', path: '/__control/queue', body: { queue: ALICE, metas: [{ idd: 1 }] }, status: 400 },
        { name: 'key without key', method: 'POST', path: '/__control/key', body: {}, status: 400 },
    ];
    for (const r of refusals) {
        it('refuses a bad control request: ' + r.name, async () => {
            const answer = await control(r.method, r.path, r.body, r.raw);
            assert.strictEqual(answer.status, r.status);
            assert.strictEqual(typeof answer.body.error, 'string');
        });
    }

    it('refuses an unknown malformed kind', async () => {
        await loggedIn();
        assert.strictEqual((await control('POST', '/__control/malformed', { kind: 'nope' })).status, 400);
    });
});

describe('server list over TCP', () => {
    const REQUEST = '{"cmd": "dns","payload" :{"app_key": "app#1","file_version" : "1","type" : "json"}}\r\n';

    // Sends the framed request and collects every chunk until the server closes.
    function fetchList(request = REQUEST) {
        return new Promise((resolve, reject) => {
            const chunks = [];
            const socket = net.connect(ports.dnsTcp, '127.0.0.1', () => {
                const body = Buffer.from(request);
                const prefix = Buffer.alloc(4);
                prefix.writeUInt32BE(body.length);
                socket.write(Buffer.concat([prefix, body]));
            });
            socket.on('data', (c) => chunks.push(c));
            socket.on('error', reject);
            socket.on('close', () => resolve(chunks));
        });
    }

    const reply = (chunks) => {
        const all = Buffer.concat(chunks);
        return { length: all.readUInt32BE(0), text: all.subarray(4).toString() };
    };

    it('answers by default with the list naming its Virlo listener and records the request', async () => {
        const { length, text } = reply(await fetchList());
        assert.strictEqual(length, Buffer.byteLength(text));
        const envelope = JSON.parse(text);
        assert.deepStrictEqual(Object.keys(envelope), ['cmd', 'status', 'payload']);
        assert.deepStrictEqual([envelope.cmd, envelope.status, envelope.payload.type], ['dns', 200, 'json']);
        assert.deepStrictEqual(JSON.parse(envelope.payload.body), { 'virlo-im': { hosts: [{ ip: '127.0.0.1', port: String(ports.virlo) }] } });
        const [entry] = (await post('wait', { kind: 'dns' })).entries;
        assert.strictEqual(entry.request, REQUEST);
        assert.strictEqual(entry.json.payload.app_key, 'app#1');
    });

    const cases = [
        { name: 'a given list', script: { list: { 'virlo-im': { hosts: [] } } }, body: '{"virlo-im":{"hosts":[]}}' },
        { name: 'a given body text', script: { body: 'not a list' }, body: 'not a list' },
        { name: 'other envelope values', script: { cmd: 'dnsx', status: 201, type: 'jsonp' }, envelope: ['dnsx', 201, 'jsonp'] },
        { name: 'a whole reply text', script: { reply: 'not json' }, text: 'not json' },
        { name: 'a wrong length', script: { reply: 'abc', lengthDelta: 5 }, text: 'abc', length: 8 },
    ];
    for (const c of cases) {
        it('answers as scripted: ' + c.name, async () => {
            await post('dns', c.script);
            const { length, text } = reply(await fetchList());
            assert.strictEqual(length, c.length !== undefined ? c.length : Buffer.byteLength(text));
            if (c.text !== undefined) assert.strictEqual(text, c.text);
            if (c.body !== undefined) assert.strictEqual(JSON.parse(text).payload.body, c.body);
            if (c.envelope) {
                const e = JSON.parse(text);
                assert.deepStrictEqual([e.cmd, e.status, e.payload.type], c.envelope);
            }
        });
    }

    it('splits the prefix from the reply when asked', async () => {
        await post('dns', { split: true, splitMs: 100 });
        const chunks = await fetchList();
        assert.strictEqual(chunks[0].length, 4);
        assert.strictEqual(reply(chunks).length, Buffer.concat(chunks).length - 4);
    });

    it('closes without a reply when asked', async () => {
        await post('dns', { close: true });
        assert.deepStrictEqual(await fetchList(), []);
    });
});

describe('codec', () => {
    it('writes Base64 in 72-column lines with a closing line break', () => {
        const cases = [
            [0, ['']],
            [54, ['x'.repeat(72), '']],
            [55, ['x'.repeat(72), 'xxxx']],
            [112, ['x'.repeat(72), 'x'.repeat(72), 'x'.repeat(8)]],
        ];
        for (const [n, lines] of cases) {
            const text = codec.b64Lines(crypto.randomBytes(n));
            assert.deepStrictEqual(text.split('\n').slice(0, -1).map((l) => 'x'.repeat(l.length)), lines, String(n));
        }
        assert.strictEqual(codec.b64Loose('QU\nJD=*').toString(), 'ABC');
    });

    it('enciphers as the openssl tool does with the fixed IV, and refuses what does not decrypt', () => {
        for (const type of [1, 2]) {
            const key = codec.makeSessionKey(type);
            assert.strictEqual(key.length, type === 1 ? 16 : 32);
            assert.ok(!key.includes(0));
            const cipher = new codec.SessionCipher(type, key);
            for (const n of [0, 15, 16, 100]) {
                const plain = crypto.randomBytes(n);
                const sealed = cipher.encrypt(plain);
                const expected = execFileSync('openssl', [
                    'enc', type === 1 ? '-aes-128-cbc' : '-aes-256-cbc', '-K', key.toString('hex'),
                    '-iv', Buffer.from('5831904726159384').toString('hex'), '-nosalt',
                ], { input: plain });
                assert.strictEqual(Buffer.from(sealed.toString(), 'base64').toString('hex'), expected.toString('hex'), type + '/' + n);
                assert.strictEqual(expected.length, (Math.floor(n / 16) + 1) * 16);
                assert.deepStrictEqual(cipher.decrypt(sealed), plain);
            }
            assert.strictEqual(cipher.decrypt(Buffer.from(codec.b64Lines(Buffer.alloc(17)))), null);
        }
        const a = new codec.SessionCipher(1, Buffer.from('0123456789abcdef'));
        const b = new codec.SessionCipher(1, Buffer.from('fedcba9876543210'));
        assert.strictEqual(b.decrypt(a.encrypt(Buffer.from('hello there'))), null);
    });

    it('unwraps an RSA-wrapped key, and nothing else', () => {
        const key = codec.makeSessionKey(2);
        const wrapped = codec.rsaWrap(keys.main.publicKey, key);
        assert.deepStrictEqual(wrapped.split('\n').map((l) => l.length), [72, 72, 72, 72, 56, 0]);
        assert.deepStrictEqual(codec.rsaUnwrap(keys.main.privateKey, wrapped), key);
        // A whole block of the signature padding kind (00 01 FF.. 00 key) is no wrapped key.
        const block = Buffer.concat([Buffer.from([0, 1]), Buffer.alloc(256 - 3 - key.length, 0xff), Buffer.from([0]), key]);
        const signatureKind = crypto.publicEncrypt({ key: keys.main.publicKey, padding: crypto.constants.RSA_NO_PADDING }, block);
        const cases = [
            ['another key', codec.rsaWrap(keys.other.publicKey, key)],
            ['block type 1', codec.b64Lines(signatureKind)],
            ['cut short', wrapped.slice(0, 100)],
            ['not Base64', '***'],
        ];
        for (const [name, text] of cases) assert.strictEqual(codec.rsaUnwrap(keys.main.privateKey, text), null, name);
        assert.strictEqual(codec.rsaUnwrap('no pem', wrapped), null);
    });

    it('frames with a big-endian length and cuts any chunking of a stream into the same records', () => {
        const record = crypto.randomBytes(300);
        assert.strictEqual(codec.frame(record).subarray(0, 4).toString('hex'), '0000012c');
        const stream = Buffer.concat([codec.frame(record), codec.frame(Buffer.from('ab'))]);
        const chunkings = [[stream.length], [3, stream.length], [1, 1, 1, 1, 299, 10], Array(stream.length).fill(1)];
        for (const sizes of chunkings) {
            const reader = new codec.FrameReader();
            const got = [];
            let at = 0;
            for (const size of sizes) {
                got.push(...reader.push(stream.subarray(at, at + size)));
                at += size;
            }
            assert.deepStrictEqual(got.map((r) => r.toString('hex')), [record.toString('hex'), '6162'], String(sizes.length));
            assert.strictEqual(reader.pending(), 0);
        }
        const partial = new codec.FrameReader();
        assert.deepStrictEqual(partial.push(Buffer.from('000000', 'hex')), []);
        assert.strictEqual(partial.pending(), 3);
    });

    it('undoes its own frames and reports what it cannot undo', () => {
        const cipher = new codec.SessionCipher(1, codec.makeSessionKey(1));
        const payload = codec.encodeRecord('CommNotice', { queue: ALICE });
        const cases = [
            { options: {}, compressed: false, encrypted: false },
            { options: { compress: 1 }, compressed: true, encrypted: false },
            { options: { cipher }, compressed: false, encrypted: true },
            { options: { compress: 1, cipher }, compressed: true, encrypted: true },
        ];
        for (const c of cases) {
            const [record] = new codec.FrameReader().push(codec.writeFrame({ command: 'NOTICE' }, payload, c.options));
            const read = codec.readFrame(record, (f) => (f.encrypt_type ? cipher : null));
            assert.strictEqual(read.error, null);
            assert.deepStrictEqual([read.compressed, read.encrypted], [c.compressed, c.encrypted]);
            assert.strictEqual(read.frame.compress_algorimth, c.compressed ? 1 : undefined);
            assert.deepStrictEqual(codec.decodeRecord('CommNotice', read.plain), { queue: ALICE });
        }
        const [sealed] = new codec.FrameReader().push(codec.writeFrame({ command: 'NOTICE' }, payload, { cipher }));
        assert.strictEqual(codec.readFrame(sealed, () => false).error, 'cipher: no session key');
        assert.match(codec.readFrame(Buffer.from('ffffffffff', 'hex')).error, /^record/);
        assert.strictEqual(codec.readFrame(Buffer.alloc(0)).error, 'record: no valid command');
        assert.strictEqual(codec.bareJid({ app_key: 'app', name: 'bob', domain: 'd', client_resource: 'r' }), 'app_bob@d');
        assert.strictEqual(codec.bareJid({ domain: 'd' }), '@d');
    });

    it('takes bytes fields as hex up to a frame of the engine\'s largest, and refuses a text that is not hex', () => {
        const payload = crypto.randomBytes(8 * 1024 * 1024);
        const meta = { id: '1', ns: 'CHAT', payload: payload.toString('hex') };
        const [record] = new codec.FrameReader().push(codec.writeFrame({ command: 'SYNC' }, codec.encodeRecord('CommSyncDL', { metas: [meta] })));
        const read = codec.readFrame(record);
        assert.strictEqual(read.error, null);
        assert.ok(Buffer.from(codec.decodeRecord('CommSyncDL', read.plain).metas[0].payload, 'hex').equals(payload));
        for (const hex of ['0', 'abc', 'zz', '00 1', '0x00', 'ab'.repeat(1 << 20) + 'g0']) {
            assert.throws(() => codec.encodeRecord('Meta', { payload: hex }), /bytes must be hex/, hex.slice(0, 8));
        }
        assert.deepStrictEqual(codec.decodeRecord('Meta', codec.encodeRecord('Meta', { payload: 'aBcD' })).payload, 'abcd');
    });
});
