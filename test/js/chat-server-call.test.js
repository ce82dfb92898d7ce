'use strict';
// The loopback chat server's call section: CONFERENCE metas routed between users with "from"
// stamped, queued for a user who is not logged in, and configuration requests answered per
// /__control/call scripts. Driven by a small plain-text Virlo client on protobufjs.
const { describe, it, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const protobuf = require('protobufjs');

const { ChatServer } = require(path.join(__dirname, '..', 'service', 'chat-server.js'));

const PROTO_DIR = path.join(__dirname, '..', '..', 'protocol', 'generated');
const root = new protobuf.Root().loadSync(
    ['virlo', 'conferencebody'].map((n) => path.join(PROTO_DIR, n + '.proto')),
    { keepCase: true },
);
const T = (name) => root.lookupType('kalvexo.pb.' + name);
const bytesOf = (name, object) => Buffer.from(T(name).encode(T(name).fromObject(object)).finish());
const json = (name, bytes) => T(name).toObject(T(name).decode(bytes), { longs: String, enums: String });
const DOWN = { 0: 'CommSyncDL', 1: 'CommUnreadDL', 2: 'CommNotice', 3: 'Provision' };
const APP = 'org#app';
const DOMAIN = 'example.com';

class Client {
    static open(port, name) {
        return new Promise((resolve, reject) => {
            const client = new Client(name);
            client.socket = net.connect(port, '127.0.0.1', () => resolve(client));
            client.socket.once('error', reject);
            client.socket.on('data', (chunk) => client.read(chunk));
        });
    }

    constructor(name) {
        this.name = name;
        this.buffer = Buffer.alloc(0);
        this.frames = [];
        this.waiters = [];
        this.nextId = 1;
    }

    read(chunk) {
        this.buffer = Buffer.concat([this.buffer, chunk]);
        while (this.buffer.length >= 4 && this.buffer.length - 4 >= this.buffer.readUInt32BE(0)) {
            const n = this.buffer.readUInt32BE(0);
            const virlo = T('Virlo').decode(this.buffer.subarray(4, 4 + n));
            this.buffer = this.buffer.subarray(4 + n);
            this.frames.push(json(DOWN[virlo.command], Buffer.from(virlo.payload || [])));
            for (const w of this.waiters.slice()) w();
        }
    }

    // The pushed conferences (downloads with metas and no meta_id), decoded.
    conferences() {
        const out = [];
        for (const f of this.frames) {
            if (f.meta_id && f.meta_id !== '0') continue;
            for (const m of f.metas || []) {
                if (m.ns !== 'CONFERENCE') continue;
                out.push({ meta: m, body: json('ConferenceBody', Buffer.from(m.payload, 'base64')) });
            }
        }
        return out;
    }

    waitConferences(count, timeoutMs = 3000) {
        return new Promise((resolve, reject) => {
            const check = () => {
                const got = this.conferences();
                if (got.length >= count) {
                    clearTimeout(timer);
                    this.waiters = this.waiters.filter((w) => w !== check);
                    resolve(got);
                }
            };
            const timer = setTimeout(() => reject(new Error(this.name + ': ' + JSON.stringify(this.frames))), timeoutMs);
            this.waiters.push(check);
            check();
        });
    }

    send(command, typeName, object, frame = {}) {
        const payload = bytesOf(typeName, object);
        const record = bytesOf('Virlo', Object.assign({ version: 0, command, payload }, frame));
        const prefix = Buffer.alloc(4);
        prefix.writeUInt32BE(record.length);
        this.socket.write(Buffer.concat([prefix, record]));
    }

    login() {
        this.send(3, 'Provision', { resource: 'r-' + this.name }, { guid: { app_key: APP, name: this.name, domain: DOMAIN } });
    }

    conference(toName, body) {
        const to = toName ? { app_key: APP, name: toName, domain: DOMAIN } : { domain: DOMAIN };
        const meta = { id: String(this.nextId++), to, ns: 4, payload: bytesOf('ConferenceBody', body) };
        this.send(0, 'CommSyncUL', { meta });
    }

    close() {
        this.socket.destroy();
    }
}

let server;
let ports;
let clients = [];

function post(name, body) {
    return new Promise((resolve, reject) => {
        const text = JSON.stringify(body || {});
        const req = http.request(
            { host: '127.0.0.1', port: ports.control, method: 'POST', path: '/__control/' + name, agent: false,
              headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } },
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

async function loggedIn(name) {
    const client = await Client.open(ports.virlo, name);
    clients.push(client);
    client.login();
    await new Promise((resolve) => {
        const check = () => client.frames.length > 0 && resolve();
        client.waiters.push(check);
        check();
    });
    return client;
}

const request = (extra) =>
    Object.assign({ operation: 'MEDIA_REQUEST', session_id: 'alice1', content: JSON.stringify({ op: 0, callVersion: '2.0.0', tsxId: 'tx1', audio: 1, peer: APP + '_bob@' + DOMAIN + '/', push: 0 }) }, extra || {});

describe('chat server calls', () => {
    before(async () => {
        server = new ChatServer();
        ports = await server.start();
    });
    after(async () => {
        await server.stop();
    });
    beforeEach(async () => {
        await post('reset');
    });
    afterEach(() => {
        for (const c of clients) c.close();
        clients = [];
    });

    it('routes a conference to the addressee with the sender stamped', async () => {
        const alice = await loggedIn('alice');
        const bob = await loggedIn('bob');
        alice.conference('bob', { operation: 'MEDIA_REQUEST', session_id: 's1', peer_name: 'mallory', content: '{"op":102}' });
        const [got] = await bob.waitConferences(1);
        assert.strictEqual(got.meta.from.name, 'alice');
        assert.strictEqual(got.meta.from.app_key, APP);
        assert.strictEqual(got.body.session_id, 's1');
        assert.strictEqual(got.body.peer_name, 'mallory'); // the body is forwarded untouched
        assert.strictEqual(got.body.content, '{"op":102}');
        assert.strictEqual(alice.conferences().length, 0);
    });

    it('a reset that keeps the connections keeps their users for calls', async () => {
        const alice = await loggedIn('alice');
        const bob = await loggedIn('bob');
        await post('reset', { keepConnections: true });
        alice.conference('bob', { operation: 'MEDIA_REQUEST', session_id: 's9', content: '{"op":102}' });
        const [got] = await bob.waitConferences(1);
        assert.strictEqual(got.meta.from.name, 'alice');
        alice.conference(null, request());
        const [answer] = await alice.waitConferences(1);
        assert.strictEqual(JSON.parse(answer.body.content).online, 1);
    });

    it('queues a conference for a user who is not logged in', async () => {
        const alice = await loggedIn('alice');
        alice.conference('bob', { operation: 'MEDIA_REQUEST', session_id: 's2', content: '{"op":107}' });
        const wait = await post('wait', { kind: 'frame', exchange: 'upload', ns: 'CONFERENCE' });
        assert.strictEqual(wait.status, 200);
        const stored = server.queues.get(APP + '_bob@' + DOMAIN);
        assert.ok(stored, 'queued');
        assert.strictEqual(stored.metas.length, 1);
        assert.strictEqual(stored.metas[0].from.name, 'alice');
    });

    it('answers a configuration request by default', async () => {
        const alice = await loggedIn('alice');
        await loggedIn('bob');
        alice.conference(null, request());
        const [reply] = await alice.waitConferences(1);
        assert.deepStrictEqual(reply.meta.from, { domain: DOMAIN });
        assert.strictEqual(reply.body.operation, 'MEDIA_REQUEST');
        assert.strictEqual(reply.body.session_id, 'alice1');
        assert.deepStrictEqual(JSON.parse(reply.body.content), { tsxId: 'tx1', online: 1, push: 0 });
        assert.strictEqual(reply.body.status, undefined);
    });

    it('answers a request for an offline callee with online 2', async () => {
        const alice = await loggedIn('alice');
        alice.conference(null, request());
        const [reply] = await alice.waitConferences(1);
        assert.strictEqual(JSON.parse(reply.body.content).online, 2);
    });

    it('follows the scripts: members, result, status, push, times, op, silent', async () => {
        const alice = await loggedIn('alice');
        assert.strictEqual((await post('call', { online: 2, push: 1, members: { rtcCfg: 'c', admtok: 'x' }, times: 2 })).body.queued, 1);
        await post('call', { result: -708, status: -708 });
        await post('call', { op: 3, members: { ticket: 't' } });
        alice.conference(null, request());
        alice.conference(null, request());
        alice.conference(null, request());
        const got = await alice.waitConferences(3);
        const contents = got.map((g) => JSON.parse(g.body.content));
        assert.deepStrictEqual(contents[0], { tsxId: 'tx1', online: 2, push: 1, rtcCfg: 'c', admtok: 'x' });
        assert.deepStrictEqual(contents[1], contents[0]);
        assert.strictEqual(contents[2].result, -708);
        assert.deepStrictEqual(got[2].body.status, { error_code: -708 });
        // The op-3 script waits for a ticket request.
        alice.conference(null, request({ content: JSON.stringify({ op: 3, tsxId: 'tk' }) }));
        const [, , , ticket] = await alice.waitConferences(4);
        const ticketContent = JSON.parse(ticket.body.content);
        assert.match(ticketContent.confrId, /^confr-/);
        assert.deepStrictEqual(ticketContent, { tsxId: 'tk', confrId: ticketContent.confrId, ticket: 't' });
        assert.strictEqual(ticket.body.session_id, undefined);
        await post('call', { silent: true });
        alice.conference(null, request());
        await post('wait', { kind: 'frame', exchange: 'upload', ns: 'CONFERENCE', count: 5 });
        assert.strictEqual(alice.conferences().length, 4);
    });

    it('answers ticket requests: the request\'s ids, the script\'s, a result without ticket', async () => {
        const alice = await loggedIn('alice');
        const ticketRequest = (content) => ({
            operation: 'MEDIA_REQUEST',
            conference_id: content.confrId || '',
            route_flag: 1,
            content: JSON.stringify(Object.assign({ op: 3, callVersion: '2.0.0' }, content)),
        });
        alice.conference(null, ticketRequest({ confrId: 'c1', tsxId: 't1', isCreate: false, password: 'pw' }));
        const [member] = await alice.waitConferences(1);
        assert.deepStrictEqual(member.meta.from, { domain: DOMAIN });
        assert.strictEqual(member.body.session_id, undefined);
        const memberContent = JSON.parse(member.body.content);
        assert.match(memberContent.ticket, /^ticket-/);
        assert.deepStrictEqual(memberContent, { tsxId: 't1', confrId: 'c1', password: 'pw', ticket: memberContent.ticket });

        await post('call', { op: 3, confrId: 'named', password: 'spw', ticket: 'tk' });
        alice.conference(null, ticketRequest({ tsxId: 't2', isCreate: true }));
        const [, creator] = await alice.waitConferences(2);
        assert.deepStrictEqual(JSON.parse(creator.body.content), { tsxId: 't2', confrId: 'named', password: 'spw', ticket: 'tk' });

        await post('call', { op: 3, result: 5, ticket: false, status: 5 });
        alice.conference(null, ticketRequest({ confrId: 'c3', tsxId: 't3', isCreate: false }));
        const [, , refused] = await alice.waitConferences(3);
        assert.deepStrictEqual(JSON.parse(refused.body.content), { tsxId: 't3', confrId: 'c3', result: 5 });
        assert.deepStrictEqual(refused.body.status, { error_code: 5 });
    });

    it('delays an answer', async () => {
        const alice = await loggedIn('alice');
        await post('call', { delayMs: 150 });
        const start = Date.now();
        alice.conference(null, request());
        await alice.waitConferences(1);
        assert.ok(Date.now() - start >= 140);
    });
});
