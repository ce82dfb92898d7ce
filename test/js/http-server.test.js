'use strict';
// The loopback HTTP service: generated reply bodies, the length and sha256 of recorded bodies and
// multipart parts, and replies matched by method. Driven over plain node:http, so that a fault of
// the service shows up here before it hides one of the engine's.
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const http = require('node:http');
const path = require('node:path');
const readline = require('node:readline');

const SCRIPT = path.join(__dirname, '..', 'service', 'http-server.js');

function exchange(port, method, url, { body, headers } = {}) {
    return new Promise((resolve, reject) => {
        const req = http.request({ host: '127.0.0.1', port, method, path: url, headers }, (res) => {
            const chunks = [];
            res.on('data', (chunk) => chunks.push(chunk));
            res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
        });
        req.on('error', reject);
        req.end(body);
    });
}

const sha256 = (buffer) => crypto.createHash('sha256').update(buffer).digest('hex');

describe('loopback HTTP service', () => {
    let child;
    let port;
    const next = (reply) => exchange(port, 'POST', '/__control/next', { body: JSON.stringify(reply) });
    const recorded = async () => JSON.parse((await exchange(port, 'GET', '/__control/requests')).body.toString());

    before(async () => {
        child = spawn(process.execPath, [SCRIPT], { stdio: ['pipe', 'pipe', 'inherit'] });
        const [line] = await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', (l) => resolve([l])));
        const listeners = JSON.parse(line).listeners;
        port = listeners.find((l) => l.name === 'main').port;
        assert.ok(listeners.some((l) => l.name === 'second-port'));
    });
    after(() => child.stdin.end());
    beforeEach(() => exchange(port, 'POST', '/__control/reset'));

    it('generates a body by size from the default or a given pattern', async () => {
        const cases = [
            { size: 0, pattern: undefined, expected: Buffer.alloc(0) },
            { size: 300, pattern: undefined, expected: Buffer.from([...Array(300).keys()].map((i) => i & 0xff)) },
            { size: 5, pattern: 'abcd', expected: Buffer.from('abcdabcdab', 'hex') },
            { size: 3 * 1024 * 1024 + 1, pattern: '07', expected: Buffer.alloc(3 * 1024 * 1024 + 1, 7) },
        ];
        for (const c of cases) {
            await next({ path: '/file', bodySize: c.size, bodyPattern: c.pattern });
            const reply = await exchange(port, 'GET', '/file');
            assert.strictEqual(Number(reply.headers['content-length']), c.size);
            assert.ok(reply.body.equals(c.expected), 'size ' + c.size);
        }
    });

    it('records length and sha256 of every body, its hex only up to the limit', async () => {
        const small = Buffer.from('small body');
        const large = crypto.randomBytes(2 * 1024 * 1024 + 1);
        await exchange(port, 'POST', '/a', { body: small });
        await exchange(port, 'POST', '/b', { body: large });
        const [first, second] = await recorded();
        assert.deepStrictEqual([first.length, first.sha256, first.bodyHex], [small.length, sha256(small), small.toString('hex')]);
        assert.deepStrictEqual([second.length, second.sha256, second.bodyHex], [large.length, sha256(large), undefined]);
    });

    it('records each multipart part with its name, length and sha256', async () => {
        const data = Buffer.concat([crypto.randomBytes(1000), Buffer.from('\r\n--not-the-boundary\r\n')]);
        const body = Buffer.concat([
            Buffer.from('--XyZ\r\nContent-Disposition: form-data; name="file"; filename="a b.bin"\r\n' +
                'Content-Type: application/octet-stream\r\n\r\n'),
            data,
            Buffer.from('\r\n--XyZ--\r\n'),
        ]);
        await exchange(port, 'POST', '/up', { body, headers: { 'Content-Type': 'multipart/form-data; boundary=XyZ' } });
        const [request] = await recorded();
        assert.strictEqual(request.parts.length, 1);
        const [part] = request.parts;
        assert.deepStrictEqual([part.name, part.filename, part.length, part.sha256], ['file', 'a b.bin', data.length, sha256(data)]);
        assert.strictEqual(part.dataHex, data.toString('hex'));
    });

    it('serves a reply only to its method and path', async () => {
        await next({ path: '/shield', method: 'DELETE', status: 204 });
        await next({ path: '/shield', method: 'POST', status: 201 });
        await next({ path: '/moved', status: 302, headers: { Location: 'http://127.0.0.1:1/x' } });
        assert.strictEqual((await exchange(port, 'PUT', '/shield')).status, 200);
        assert.strictEqual((await exchange(port, 'POST', '/shield')).status, 201);
        assert.strictEqual((await exchange(port, 'DELETE', '/shield')).status, 204);
        assert.strictEqual((await exchange(port, 'DELETE', '/shield')).status, 200);
        const moved = await exchange(port, 'GET', '/moved?version=v3');
        assert.deepStrictEqual([moved.status, moved.headers.location], [302, 'http://127.0.0.1:1/x']);
    });

    it('serves a reply of times -1 to every request until a reset, twice only with times 2', async () => {
        await next({ path: '/always', times: -1, status: 201 });
        await next({ path: '/twice', times: 2, status: 202 });
        const always = [];
        const twice = [];
        for (let i = 0; i < 5; ++i) {
            always.push((await exchange(port, 'GET', '/always')).status);
            twice.push((await exchange(port, 'GET', '/twice')).status);
        }
        assert.deepStrictEqual(always, [201, 201, 201, 201, 201]);
        assert.deepStrictEqual(twice, [202, 202, 200, 200, 200]);
        await exchange(port, 'POST', '/__control/reset');
        assert.strictEqual((await exchange(port, 'GET', '/always')).status, 200);
    });

    it('holds an answer until a release, and sends held answers at a reset', async () => {
        await next({ path: '/held', hold: true, status: 201, body: 'first' });
        await next({ path: '/held', hold: true, status: 202, body: 'second' });
        let firstDone = false;
        const first = exchange(port, 'GET', '/held').then((reply) => { firstDone = true; return reply; });
        // Recorded on arrival, answered only at the release.
        while ((await recorded()).length < 1) await new Promise((resolve) => setImmediate(resolve));
        assert.strictEqual((await exchange(port, 'GET', '/other')).status, 200);
        assert.strictEqual(firstDone, false);
        const released = JSON.parse((await exchange(port, 'POST', '/__control/release')).body.toString());
        assert.deepStrictEqual(released, { released: 1 });
        const answered = await first;
        assert.deepStrictEqual([answered.status, answered.body.toString()], [201, 'first']);
        const second = exchange(port, 'GET', '/held');
        while ((await recorded()).length < 3) await new Promise((resolve) => setImmediate(resolve));
        await exchange(port, 'POST', '/__control/reset');
        const atReset = await second;
        assert.deepStrictEqual([atReset.status, atReset.body.toString()], [202, 'second']);
        const none = JSON.parse((await exchange(port, 'POST', '/__control/release')).body.toString());
        assert.deepStrictEqual(none, { released: 0 });
    });

    it('answers a reply of "asUsual" as an unscripted request, only after its hold or delay', async () => {
        await exchange(port, 'POST', '/__control/files', { body: '{"on":true}' });
        // Status and body of such a reply are not used.
        await next({ path: '/org/app/chatfiles', method: 'POST', asUsual: true, hold: true, status: 500, body: 'x' });
        await next({ path: '/plain', asUsual: true, delayMs: 50, status: 503, body: 'x' });
        const data = crypto.randomBytes(100);
        const body = Buffer.concat([
            Buffer.from('--B\r\nContent-Disposition: form-data; name="file"; filename="f"\r\n\r\n'), data,
            Buffer.from('\r\n--B--\r\n'),
        ]);
        let done = false;
        const upload = exchange(port, 'POST', '/org/app/chatfiles', { body, headers: { 'Content-Type': 'multipart/form-data; boundary=B' } })
            .then((reply) => { done = true; return reply; });
        while ((await recorded()).length < 1) await new Promise((resolve) => setImmediate(resolve));
        assert.strictEqual(done, false);
        await exchange(port, 'POST', '/__control/release');
        const stored = await upload;
        assert.strictEqual(stored.status, 200);
        const [entity] = JSON.parse(stored.body.toString()).entities;
        const got = await exchange(port, 'GET', `/org/app/chatfiles/${entity.uuid}`, { headers: { 'share-secret': entity['share-secret'] } });
        assert.ok(got.body.equals(data));
        const plain = await exchange(port, 'GET', '/plain');
        assert.deepStrictEqual([plain.status, plain.body.length], [200, 0]);
    });
});
