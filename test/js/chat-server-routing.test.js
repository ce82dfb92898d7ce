'use strict';
// Routing of the loopback chat server between logged-in connections, driven with the server's own
// codec (the wire itself is checked by chat-server.test.js with a client of its own).
const { describe, it, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');

const SERVICE_DIR = path.join(__dirname, '..', 'service');
const { ChatServer } = require(path.join(SERVICE_DIR, 'chat-server.js'));
const codec = require(path.join(SERVICE_DIR, 'virlo-codec.js'));

const APP = 'app';
const DOMAIN = 'example';
const address = (name) => ({ app_key: APP, name, domain: DOMAIN });

let server;
let ports;
let peers = [];

function control(method, urlPath, body) {
    return new Promise((resolve, reject) => {
        const text = body === undefined ? '' : JSON.stringify(body);
        const req = http.request(
            {
                host: '127.0.0.1',
                port: ports.control,
                method,
                path: '/__control/' + urlPath,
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
    const answer = await control('POST', name, body || {});
    assert.strictEqual(answer.status, 200, JSON.stringify(answer.body));
    return answer.body;
}

async function routes(count = 1) {
    return (await post('wait', { kind: 'route', count })).entries;
}

// One device of a user: a Virlo connection on the server's codec.
class Peer {
    static async login(name, resource, options = {}) {
        const peer = new Peer(name, resource);
        await new Promise((resolve, reject) => {
            peer.socket = net.connect(ports.virlo, '127.0.0.1', resolve);
            peer.socket.once('error', reject);
        });
        peer.wire();
        peers.push(peer);
        const frame = { command: 'PROVISION', guid: Object.assign(address(name), { client_resource: resource }) };
        if (options.encryptType) {
            const key = codec.makeSessionKey(options.encryptType);
            frame.encrypt_key = codec.rsaWrap(options.publicKey, key);
            frame.encrypt_type = [options.encryptType];
            peer.cipher = new codec.SessionCipher(options.encryptType, key);
        }
        if (options.guid === null) delete frame.guid;
        const payload = codec.encodeRecord('Provision', { resource });
        peer.socket.write(codec.writeFrame(frame, payload, { cipher: peer.cipher }));
        const reply = await peer.next();
        assert.strictEqual(reply.command, 'PROVISION');
        assert.strictEqual(reply.dl.status.error_code, 'OK');
        peer.compress = (reply.dl.compress_type || [])[0] === 'COMPRESS_ZLIB' ? 1 : 0;
        peer.conn = (await control('GET', 'connections')).body.filter((c) => c.open).pop().id;
        return peer;
    }

    constructor(name, resource) {
        this.name = name;
        this.resource = resource;
        this.cipher = null;
        this.compress = 0;
        this.reader = new codec.FrameReader();
        this.frames = [];
        this.waiting = [];
        this.nextId = 1;
    }

    wire() {
        this.socket.on('error', () => {});
        this.socket.on('data', (chunk) => {
            for (const bytes of this.reader.push(chunk)) {
                const read = codec.readFrame(bytes, (f) => (f.command !== 'PROVISION' && f.encrypt_type ? this.cipher : null));
                assert.strictEqual(read.error, null);
                const got = { command: read.frame.command, frame: read.frame, dl: codec.decodeRecord(codec.DOWNLOAD_TYPES[read.frame.command], read.plain) };
                for (const meta of got.dl.metas || []) codec.describeMeta(meta);
                const w = this.waiting.shift();
                if (w) w(got);
                else this.frames.push(got);
            }
        });
    }

    next(timeoutMs = 3000) {
        if (this.frames.length) return Promise.resolve(this.frames.shift());
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.waiting.splice(this.waiting.indexOf(take), 1);
                reject(new Error(this.name + '/' + this.resource + ': no frame within ' + timeoutMs + ' ms'));
            }, timeoutMs);
            const take = (f) => {
                clearTimeout(timer);
                resolve(f);
            };
            this.waiting.push(take);
        });
    }

    // Nothing else has come: the next frame is a marker notice sent through the control port.
    async nothingMore() {
        await post('notice', { conn: this.conn, queue: { name: 'marker' } });
        const got = await this.next();
        assert.deepStrictEqual([got.command, got.dl.queue], ['NOTICE', { name: 'marker' }]);
    }

    send(command, typeName, record) {
        const payload = codec.encodeRecord(typeName, record);
        this.socket.write(codec.writeFrame({ command }, payload, { cipher: this.cipher, compress: this.compress }));
    }

    // Uploads a CHAT meta (body given as an object) and returns the server's answer.
    async upload(meta) {
        const full = Object.assign({ id: String(this.nextId++), ns: 'CHAT' }, meta);
        this.send('SYNC', 'CommSyncUL', { meta: codec.encodeMetaObject(full) });
        const ack = await this.next();
        assert.strictEqual(ack.command, 'SYNC');
        assert.strictEqual(ack.dl.meta_id, full.id);
        return ack.dl;
    }

    pull(queue, key) {
        const record = { queue };
        if (key) record.key = key;
        this.send('SYNC', 'CommSyncUL', record);
        return this.next();
    }

    ping() {
        this.send('UNREAD', 'CommUnreadUL', {});
        return this.next();
    }

    // Expects a NOTICE of the own queue, pulls it, and returns the page.
    async receive() {
        const notice = await this.next();
        assert.strictEqual(notice.command, 'NOTICE');
        assert.deepStrictEqual(notice.dl.queue, address(this.name));
        const page = await this.pull(notice.dl.queue);
        assert.strictEqual(page.command, 'SYNC');
        assert.strictEqual(page.dl.meta_id, undefined);
        return page.dl;
    }

    close() {
        this.socket.destroy();
    }
}

const text = (from, to, words, type = 'CHAT') => ({ type, from: { name: from }, to: { name: to }, contents: [{ type: 'TEXT', text: words }] });

// The meta a receiver gets for an upload of `sender` answered with `ack`.
function routedMeta(sender, uploaded, ack) {
    const meta = {
        id: ack.server_id,
        from: Object.assign(address(sender.name), { client_resource: sender.resource }),
        to: uploaded.to,
        timestamp: ack.timestamp,
        ns: 'CHAT',
        payload: codec.encodeRecord('MessageBody', uploaded.body).toString('hex'),
        body: uploaded.body,
    };
    if (uploaded.routetype) meta.routetype = uploaded.routetype;
    return meta;
}

before(async () => {
    server = new ChatServer();
    ports = await server.start();
});

beforeEach(async () => {
    await post('reset');
    await post('route');
});

afterEach(() => {
    for (const p of peers) p.close();
    peers = [];
});

after(async () => {
    await server.stop();
});

describe('one-to-one routing', () => {
    it('acks with a fresh server id and delivers it with the stamped sender and server time, NOTICE then pull', async () => {
        const { privateKey, publicKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
        await post('key', { privateKey: privateKey.export({ type: 'pkcs8', format: 'pem' }) });
        const alice = await Peer.login('alice', 'r1');
        const alice2 = await Peer.login('Alice', 'r2');
        // The receiver's link is encrypted and compressed: its notice and page come under both.
        await post('provision', { compress: 1 });
        const bob = await Peer.login('bob', 'b1', { encryptType: 1, publicKey: publicKey.export({ type: 'spki', format: 'pem' }) });

        const forged = { app_key: 'other', name: 'mallory', domain: 'elsewhere', client_resource: 'x' };
        const uploaded = { id: '77', from: forged, to: { app_key: APP, name: 'Bob' }, body: text('alice', 'bob', 'hi') };
        const before = Date.now();
        const first = await alice.upload(uploaded);
        const second = await alice.upload({ to: { name: 'bob' }, body: text('alice', 'bob', 'again') });
        const afterwards = Date.now();
        assert.deepStrictEqual(first.status, { error_code: 'OK' });
        assert.match(first.server_id, /^[1-9][0-9]*$/);
        assert.notStrictEqual(first.server_id, '77');
        assert.notStrictEqual(second.server_id, first.server_id);
        assert.ok(Number(first.timestamp) >= before && Number(first.timestamp) <= afterwards, first.timestamp);

        for (const receiver of [bob, alice2]) {
            // One notice per meta, both sent before this pull: the page holds both.
            const notices = [await receiver.next(), await receiver.next()];
            assert.deepStrictEqual(notices.map((n) => [n.command, n.dl.queue]), [0, 1].map(() => ['NOTICE', address(receiver.name)]));
            const page = (await receiver.pull(address(receiver.name))).dl;
            assert.deepStrictEqual(page.metas[0], routedMeta(alice, uploaded, first));
            assert.deepStrictEqual([page.metas.length, page.metas[1].id, page.metas[1].timestamp, page.is_last], [2, second.server_id, second.timestamp, true]);
            assert.strictEqual((await receiver.pull(address(receiver.name))).dl.metas, undefined);
        }
        assert.strictEqual(bob.frames.concat(alice2.frames).length, 0);
        const [entry] = await routes();
        assert.deepStrictEqual(
            { receivers: entry.receivers, notified: entry.notified.sort(), offline: entry.offline, serverId: entry.serverId },
            { receivers: ['bob'], notified: [alice2.conn, bob.conn].sort(), offline: [], serverId: first.server_id },
        );
        await alice.nothingMore();
    });

    it('delivers once a retransmission of the same meta id, which keeps its server id and time', async () => {
        const alice = await Peer.login('alice', 'r1');
        const bob = await Peer.login('bob', 'b1');
        const uploaded = { id: '5', to: { name: 'bob' }, body: text('alice', 'bob', 'hi') };
        const first = await alice.upload(uploaded);
        assert.deepStrictEqual((await bob.receive()).metas, [routedMeta(alice, uploaded, first)]);
        const again = await alice.upload(uploaded);
        assert.deepStrictEqual([again.server_id, again.timestamp], [first.server_id, first.timestamp]);
        const entries = await routes(2);
        assert.strictEqual(entries[1].again, true);
        await bob.nothingMore();
    });

    it('sends a message to oneself to the own other devices only', async () => {
        const alice = await Peer.login('alice', 'r1');
        const alice2 = await Peer.login('alice', 'r2');
        const uploaded = { to: { name: 'alice' }, body: text('alice', 'alice', 'note') };
        const ack = await alice.upload(uploaded);
        assert.deepStrictEqual((await alice2.receive()).metas, [routedMeta(alice, uploaded, ack)]);
        await alice.nothingMore();
        await alice2.nothingMore();
    });

    it('delivers to a user who logs in later, through the unread reply and a pull', async () => {
        const alice = await Peer.login('alice', 'r1');
        const uploaded = { to: { name: 'carol' }, body: text('alice', 'carol', 'are you there') };
        const ack = await alice.upload(uploaded);
        assert.deepStrictEqual((await routes())[0].offline, ['carol']);
        const carol = await Peer.login('carol', 'c1');
        const unread = await carol.ping();
        assert.deepStrictEqual(unread.dl.unread, [{ queue: address('carol'), n: 1 }]);
        const page = await carol.pull(address('carol'));
        assert.deepStrictEqual(page.dl.metas, [routedMeta(alice, uploaded, ack)]);
        assert.strictEqual((await carol.ping()).dl.unread, undefined);
        // Pulled once: a second device of carol does not get it again.
        const carol2 = await Peer.login('carol', 'c2');
        assert.strictEqual((await carol2.ping()).dl.unread, undefined);
    });

    it('keeps a device\'s unpulled copies for its next login, online-only commands excepted', async () => {
        const alice = await Peer.login('alice', 'r1');
        const bob = await Peer.login('bob', 'b1');
        const bob2 = await Peer.login('bob', 'b2');
        const kept = { to: { name: 'bob' }, body: text('alice', 'bob', 'kept') };
        const command = { type: 'CHAT', from: { name: 'alice' }, to: { name: 'bob' }, contents: [{ type: 'COMMAND', action: 'typing' }] };
        const ack = await alice.upload(kept);
        await alice.upload({ to: { name: 'bob' }, routetype: 'ROUTE_ONLINE_ONLY', body: command });
        assert.strictEqual((await bob.next()).command, 'NOTICE');
        assert.strictEqual((await bob.next()).command, 'NOTICE');
        bob.close();
        await post('wait', { kind: 'closed', conn: bob.conn });
        // Offline now: a further online-only command is stored nowhere.
        await alice.upload({ to: { name: 'bob' }, routetype: 'ROUTE_ONLINE_ONLY', body: command });
        assert.deepStrictEqual((await routes(3))[2].notified, [bob2.conn]);
        bob2.close();
        await post('wait', { kind: 'closed', conn: bob2.conn });
        await alice.upload({ to: { name: 'bob' }, routetype: 'ROUTE_ONLINE_ONLY', body: command });
        assert.deepStrictEqual((await routes(4))[3].offline, []);
        const again = await Peer.login('bob', 'b1');
        assert.deepStrictEqual((await again.ping()).dl.unread, [{ queue: address('bob'), n: 1 }]);
        assert.deepStrictEqual((await again.pull(address('bob'))).dl.metas, [routedMeta(alice, kept, ack)]);
        // A device that was never online has nothing waiting; b2 has its own copy.
        const bob3 = await Peer.login('bob', 'b3');
        assert.strictEqual((await bob3.ping()).dl.unread, undefined);
        const back = await Peer.login('bob', 'b2');
        assert.deepStrictEqual((await back.pull(address('bob'))).dl.metas.map((m) => m.id), [ack.server_id]);
    });

    it('serves a device\'s store and the offline store together in the order they were routed', async () => {
        // The device's connection closed before it pulled its copy, a later meta went offline, and
        // another reached the device's next connection unpulled: one queue, oldest first, in pages.
        await post('route', { pageSize: 2 });
        const alice = await Peer.login('alice', 'r1');
        const bob = await Peer.login('bob', 'b1');
        const ids = [];
        const send = async (words) => ids.push((await alice.upload({ to: { name: 'bob' }, body: text('alice', 'bob', words) })).server_id);
        await send('to the device');
        assert.strictEqual((await bob.next()).command, 'NOTICE');
        bob.close();
        await post('wait', { kind: 'closed', conn: bob.conn });
        await send('offline');
        const again = await Peer.login('bob', 'b1');
        await send('to the device again');
        assert.strictEqual((await again.next()).command, 'NOTICE');
        assert.deepStrictEqual((await routes(3)).map((r) => r.offline), [[], ['bob'], []]);
        const first = (await again.pull(address('bob'))).dl;
        const last = (await again.pull(address('bob'), first.next_key)).dl;
        assert.deepStrictEqual([first.metas.map((m) => m.id), last.metas.map((m) => m.id), last.is_last], [ids.slice(0, 2), ids.slice(2), true]);
    });

    it('stores one copy for two connections of one device and tells both', async () => {
        const alice = await Peer.login('alice', 'r1');
        const bob = await Peer.login('bob', 'b1');
        const stale = await Peer.login('bob', 'b1');
        const uploaded = { to: { name: 'bob' }, body: text('alice', 'bob', 'once') };
        const ack = await alice.upload(uploaded);
        assert.deepStrictEqual((await bob.receive()).metas, [routedMeta(alice, uploaded, ack)]);
        const notice = await stale.next();
        assert.strictEqual(notice.command, 'NOTICE');
        assert.strictEqual((await stale.pull(notice.dl.queue)).dl.metas, undefined);
    });

    it('hands an online-only command to a connected receiver with its route type', async () => {
        const alice = await Peer.login('alice', 'r1');
        const bob = await Peer.login('bob', 'b1');
        const uploaded = { to: { name: 'bob' }, routetype: 'ROUTE_ONLINE_ONLY', body: { type: 'CHAT', contents: [{ type: 'COMMAND', action: 'ring' }] } };
        const ack = await alice.upload(uploaded);
        assert.deepStrictEqual((await bob.receive()).metas, [routedMeta(alice, uploaded, ack)]);
    });

    it('pages the routed metas as set with pageSize', async () => {
        await post('route', { pageSize: 2 });
        const alice = await Peer.login('alice', 'r1');
        const ids = [];
        for (const words of ['a', 'b', 'c']) ids.push((await alice.upload({ to: { name: 'carol' }, body: text('alice', 'carol', words) })).server_id);
        const carol = await Peer.login('carol', 'c1');
        assert.deepStrictEqual((await carol.ping()).dl.unread, [{ queue: address('carol'), n: 3 }]);
        const first = (await carol.pull(address('carol'))).dl;
        assert.deepStrictEqual([first.metas.map((m) => m.id), first.is_last], [ids.slice(0, 2), undefined]);
        assert.match(first.next_key, /^[1-9][0-9]*$/);
        const last = (await carol.pull(address('carol'), first.next_key)).dl;
        assert.deepStrictEqual([last.metas.map((m) => m.id), last.is_last, last.next_key], [ids.slice(2), true, undefined]);
    });
});

describe('group and room fan-out', () => {
    const cases = [
        { name: 'a group message to every member, an offline one through its store', type: 'GROUPCHAT', to: 'G1', members: ['alice', 'Bob', 'carol'], live: ['bob'], offline: ['carol'] },
        { name: 'a room message to the members registered under its id', type: 'CHATROOM', to: 'room7', members: [{ name: 'bob' }, 'alice'], live: ['bob'], offline: [] },
        { name: 'a message to an unregistered group to the sender\'s other devices only', type: 'GROUPCHAT', to: 'nobody', members: null, live: [], offline: [] },
    ];
    for (const c of cases) {
        it('delivers ' + c.name, async () => {
            if (c.members) assert.deepStrictEqual(await post('group', { id: c.to, members: c.members }), { group: c.to, members: c.members.length });
            const alice = await Peer.login('alice', 'r1');
            const alice2 = await Peer.login('alice', 'r2');
            const bob = await Peer.login('bob', 'b1');
            const uploaded = { to: { name: c.to, domain: 'groups.example' }, body: text('alice', c.to, 'all', c.type) };
            const ack = await alice.upload(uploaded);
            const [entry] = await routes();
            assert.deepStrictEqual([entry.group, entry.offline], [c.to.toLowerCase(), c.offline]);
            for (const receiver of c.live.includes('bob') ? [alice2, bob] : [alice2]) {
                assert.deepStrictEqual((await receiver.receive()).metas, [routedMeta(alice, uploaded, ack)]);
            }
            for (const quiet of c.live.includes('bob') ? [alice] : [alice, bob]) await quiet.nothingMore();
            for (const name of c.offline) {
                const late = await Peer.login(name, 'late');
                assert.deepStrictEqual((await late.ping()).dl.unread, [{ queue: address(name), n: 1 }]);
            }
        });
    }

    it('replaces a group\'s members when registered again', async () => {
        await post('group', { id: 'g1', members: ['bob'] });
        await post('group', { id: 'g1', members: ['carol'] });
        const alice = await Peer.login('alice', 'r1');
        const bob = await Peer.login('bob', 'b1');
        await alice.upload({ to: { name: 'g1' }, body: text('alice', 'g1', 'x', 'GROUPCHAT') });
        assert.deepStrictEqual((await routes())[0].receivers, ['carol']);
        await bob.nothingMore();
    });
});

describe('the roaming store of routed metas', () => {
    const roam = async (peer, conversation, key) => {
        const record = { queue: conversation, is_roam: true };
        if (key) record.key = key;
        peer.send('SYNC', 'CommSyncUL', record);
        const got = await peer.next();
        assert.strictEqual(got.command, 'SYNC');
        assert.strictEqual(got.dl.is_roam, true);
        return got.dl;
    };
    const ids = (dl) => (dl.metas || []).map((m) => m.id);

    it('keeps each user\'s one-to-one history under the peer, newest first, acks and online-only metas left out', async () => {
        const alice = await Peer.login('alice', 'r1');
        const sent = [];
        for (const words of ['a', 'b', 'c']) sent.push((await alice.upload({ to: { name: 'bob' }, body: text('alice', 'bob', words) })).server_id);
        await alice.upload({ to: { name: 'bob' }, routetype: 'ROUTE_ONLINE_ONLY', body: text('alice', 'bob', 'typing') });
        const bob = await Peer.login('bob', 'b1');
        const answer = (await bob.upload({ to: { name: 'Alice' }, body: text('bob', 'alice', 'd') })).server_id;
        await bob.upload({ to: { name: 'alice' }, body: { type: 'READ_ACK', from: { name: 'bob' }, to: { name: 'alice' }, ack_message_id: sent[0] } });
        for (let i = 0; i < 2; ++i) assert.strictEqual((await alice.next()).command, 'NOTICE');
        const newestFirst = [answer].concat(sent.slice().reverse());
        const ofAlice = await roam(alice, address('bob'));
        assert.deepStrictEqual([ids(ofAlice), ofAlice.is_last, ofAlice.next_key], [newestFirst, true, undefined]);
        assert.deepStrictEqual(ofAlice.metas[0].from, Object.assign(address('bob'), { client_resource: 'b1' }));
        assert.deepStrictEqual(ids(await roam(bob, address('alice'))), newestFirst);
        // Kept after the last page, and nobody else's.
        assert.deepStrictEqual(ids(await roam(alice, address('bob'))), newestFirst);
        const carol = await Peer.login('carol', 'c1');
        const none = await roam(carol, address('bob'));
        assert.deepStrictEqual([ids(none), none.is_last], [[], true]);
    });

    it('keeps a group\'s history for every member under the group, paged with the routing page size', async () => {
        await post('route', { pageSize: 2 });
        await post('group', { id: 'G1', members: ['alice', 'bob', 'carol'] });
        const alice = await Peer.login('alice', 'r1');
        const sent = [];
        for (const words of ['a', 'b', 'c']) sent.push((await alice.upload({ to: { name: 'G1', domain: 'groups.example' }, body: text('alice', 'G1', words, 'GROUPCHAT') })).server_id);
        const carol = await Peer.login('carol', 'c1');
        for (const peer of [alice, carol]) {
            const first = await roam(peer, { name: 'G1', domain: 'groups.example' });
            assert.deepStrictEqual([ids(first), first.is_last], [[sent[2], sent[1]], undefined]);
            assert.match(first.next_key, /^[1-9][0-9]*$/);
            const last = await roam(peer, { name: 'G1', domain: 'groups.example' }, first.next_key);
            assert.deepStrictEqual([ids(last), last.is_last, last.next_key], [[sent[0]], true, undefined]);
        }
    });

    it('serves the scripted roaming store to a user without routed history there, and forgets both on reset', async () => {
        await post('queue', { queue: address('dave'), roam: true, metas: [{ id: '5', ns: 'CHAT', to: address('alice'), body: text('dave', 'alice', 'old') }] });
        const alice = await Peer.login('alice', 'r1');
        await alice.upload({ to: { name: 'bob' }, body: text('alice', 'bob', 'x') });
        assert.deepStrictEqual(ids(await roam(alice, address('dave'))), ['5']);
        await post('reset');
        await post('route');
        const again = await Peer.login('alice', 'r1');
        assert.deepStrictEqual(ids(await roam(again, address('bob'))), []);
    });
});

describe('acknowledgements and recalls', () => {
    // Each case: bob has message 900 of alice; `by` sends the control body to `to`.
    const cases = [
        { name: 'a delivery acknowledgement to the sender', by: 'bob', to: 'alice', body: { type: 'DELIVER_ACK', from: { name: 'bob' }, to: { name: 'alice' }, ack_message_id: '900' } },
        { name: 'a read acknowledgement with its text', by: 'bob', to: 'alice', body: { type: 'READ_ACK', from: { name: 'bob' }, to: { name: 'alice' }, ack_message_id: '900', ack_content: 'seen' } },
        { name: 'a group read receipt to the message\'s sender', by: 'bob', to: 'alice', body: { type: 'READ_ACK', from: { name: 'g1' }, to: { name: 'alice' }, ack_message_id: '900', msg_config: { allow_group_ack: true } } },
        { name: 'a recall to the receiver', by: 'alice', to: 'bob', body: { type: 'RECALL', from: { name: 'alice' }, to: { name: 'bob' }, ack_message_id: '900' } },
        { name: 'a recall to a group\'s members', by: 'alice', to: 'g1', group: true, body: { type: 'RECALL', from: { name: 'alice' }, to: { name: 'g1' }, ack_message_id: '900' } },
    ];
    for (const c of cases) {
        it('routes ' + c.name + ', stamped and copied to the sender\'s other devices', async () => {
            await post('group', { id: 'g1', members: ['alice', 'bob'] });
            const devices = {
                alice: [await Peer.login('alice', 'r1'), await Peer.login('alice', 'r2')],
                bob: [await Peer.login('bob', 'b1'), await Peer.login('bob', 'b2')],
            };
            const [sender, copy] = devices[c.by];
            const receivers = devices[c.by === 'alice' ? 'bob' : 'alice'];
            const uploaded = { to: { name: c.to, domain: c.group ? 'groups.example' : undefined }, body: c.body };
            if (!c.group) delete uploaded.to.domain;
            const ack = await sender.upload(uploaded);
            assert.deepStrictEqual(ack.status, { error_code: 'OK' });
            for (const device of receivers.concat([copy])) {
                assert.deepStrictEqual((await device.receive()).metas, [routedMeta(sender, uploaded, ack)]);
            }
            await sender.nothingMore();
        });
    }
});

describe('scripts and switches', () => {
    // Each case: the /ack script, whether the receiver gets the message, and the answer expected.
    const cases = [
        { name: 'a refusal is answered and not delivered', script: { status: 1, reason: 'exceed recall time limit' }, delivered: false, status: { error_code: 'FAIL', reason: 'exceed recall time limit' } },
        { name: 'a status without code is a refusal', script: { record: { status: {} } }, delivered: false, status: {} },
        { name: 'a scripted server id is the delivered id', script: { serverId: '4242' }, delivered: true, serverId: '4242' },
        { name: 'a dropped answer still delivers', script: { action: 'drop' }, delivered: true, answered: false },
        { name: 'a held answer delivers before its release', script: { action: 'hold' }, delivered: true, answered: 'release' },
    ];
    for (const c of cases) {
        it('lets the ack script choose the answer: ' + c.name, async () => {
            await post('ack', c.script);
            const alice = await Peer.login('alice', 'r1');
            const bob = await Peer.login('bob', 'b1');
            alice.send('SYNC', 'CommSyncUL', { meta: codec.encodeMetaObject({ id: '9', ns: 'CHAT', to: { name: 'bob' }, body: text('alice', 'bob', 'x') }) });
            const [entry] = await routes();
            if (c.delivered) {
                const [meta] = (await bob.receive()).metas;
                assert.strictEqual(meta.id, c.serverId || entry.serverId);
            } else {
                assert.strictEqual(entry.refused, c.script.status === undefined ? -1 : c.script.status);
                await bob.nothingMore();
            }
            if (c.answered === 'release') assert.deepStrictEqual(await post('release'), { released: 1 });
            if (c.answered === false) return alice.nothingMore();
            const ack = await alice.next();
            assert.strictEqual(ack.dl.meta_id, '9');
            if (c.status) assert.deepStrictEqual(ack.dl.status, c.status);
            if (c.serverId) assert.strictEqual(ack.dl.server_id, c.serverId);
            return undefined;
        });
    }

    for (const off of [{ name: 'reset', call: () => post('reset') }, { name: 'route with on false', call: () => post('route', { on: false }) }]) {
        it('stops routing after ' + off.name + ': an upload is only acked', async () => {
            await post('group', { id: 'g1', members: ['bob'] });
            await off.call();
            const alice = await Peer.login('alice', 'r1');
            const bob = await Peer.login('bob', 'b1');
            await alice.upload({ to: { name: 'bob' }, body: text('alice', 'bob', 'x') });
            await bob.nothingMore();
            assert.deepStrictEqual((await control('GET', 'received?kind=route')).body, []);
            if (off.name === 'reset') {
                // The groups went with the reset too.
                await post('route');
                await alice.upload({ to: { name: 'g1' }, body: text('alice', 'g1', 'x', 'GROUPCHAT') });
                assert.deepStrictEqual((await routes())[0].receivers, []);
            }
        });
    }

    it('drops the routed stores on reset', async () => {
        const alice = await Peer.login('alice', 'r1');
        await alice.upload({ to: { name: 'carol' }, body: text('alice', 'carol', 'x') });
        await post('reset', { keepConnections: true });
        const carol = await Peer.login('carol', 'c1');
        assert.strictEqual((await carol.ping()).dl.unread, undefined);
    });

    it('routes nothing from a connection whose login named no user', async () => {
        const anonymous = await Peer.login('ghost', 'r1', { guid: null });
        await Peer.login('bob', 'b1');
        await anonymous.upload({ to: { name: 'bob' }, body: text('ghost', 'bob', 'x') });
        assert.strictEqual((await routes())[0].error, 'sender has no login address');
    });

    const refusals = [
        { name: 'group without id', path: 'group', body: { members: [] } },
        { name: 'group without member list', path: 'group', body: { id: 'g', members: 'bob' } },
        { name: 'group member without name', path: 'group', body: { id: 'g', members: [{}] } },
        { name: 'negative page size', path: 'route', body: { pageSize: -1 } },
    ];
    for (const r of refusals) {
        it('refuses a bad routing request: ' + r.name, async () => {
            const answer = await control('POST', r.path, r.body);
            assert.strictEqual(answer.status, 400);
            assert.strictEqual(typeof answer.body.error, 'string');
        });
    }
});
