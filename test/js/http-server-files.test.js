'use strict';
// The loopback HTTP service's file store: upload to "/chatfiles", download by uri and uuid with the
// share secret, the thumbnail body, and scripted replies taking precedence.
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const http = require('node:http');
const path = require('node:path');

const SCRIPT = path.join(__dirname, '..', 'service', 'http-server.js');

let child;
let port;

function request(method, urlPath, { headers = {}, body = Buffer.alloc(0) } = {}) {
    return new Promise((resolve, reject) => {
        const req = http.request(
            { host: '127.0.0.1', port, method, path: urlPath, agent: false,
              headers: Object.assign({ 'Content-Length': body.length }, headers) },
            (res) => {
                const chunks = [];
                res.on('data', (c) => chunks.push(c));
                res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
            },
        );
        req.on('error', reject);
        req.end(body);
    });
}

const control = (name, value) =>
    request('POST', '/__control/' + name, { body: Buffer.from(JSON.stringify(value || {})) });

function multipart(name, data) {
    const boundary = 'xXbOuNdArYx';
    const body = Buffer.concat([
        Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${name}"; filename="a.bin"\r\n` +
            'Content-Type: application/octet-stream\r\n\r\n'),
        data,
        Buffer.from(`\r\n--${boundary}--\r\n`),
    ]);
    return { body, headers: { 'Content-Type': 'multipart/form-data; boundary=' + boundary } };
}

async function upload(data, urlPath = '/org/app/chatfiles') {
    const answer = await request('POST', urlPath, multipart('file', data));
    assert.strictEqual(answer.status, 200, answer.body.toString());
    const reply = JSON.parse(answer.body.toString());
    const remote = new URL(reply.uri + '/' + reply.entities[0].uuid);
    return { remote: remote.pathname, secret: reply.entities[0]['share-secret'], reply };
}

describe('http-server file store', () => {
    before(async () => {
        child = spawn(process.execPath, [SCRIPT], { stdio: ['pipe', 'pipe', 'inherit'] });
        const line = await new Promise((resolve) => child.stdout.once('data', (d) => resolve(d.toString())));
        port = JSON.parse(line).listeners.find((l) => l.name === 'main').port;
    });
    after(() => child.stdin.end());
    beforeEach(async () => {
        await control('reset');
        await control('files', { on: true });
    });

    it('keeps the file part and serves it back with its length and secret', async () => {
        const data = Buffer.from([0, 1, 2, 255, 13, 10, 45, 45]);
        const { remote, secret, reply } = await upload(data);
        assert.match(reply.uri, new RegExp(`^http://127\\.0\\.0\\.1:${port}/org/app/chatfiles$`));
        const got = await request('GET', remote, { headers: { 'share-secret': secret } });
        assert.strictEqual(got.status, 200);
        assert.strictEqual(got.headers['content-length'], String(data.length));
        assert.deepStrictEqual(got.body, data);
        const thumb = await request('GET', remote, { headers: { 'share-secret': secret, thumbnail: 'true' } });
        assert.deepStrictEqual(thumb.body, Buffer.concat([Buffer.from('thumbnail:'), data]));
    });

    it('refuses a wrong or missing secret and a body without the file part', async () => {
        const { remote } = await upload(Buffer.from('hello'));
        for (const headers of [{}, { 'share-secret': 'nope' }]) {
            assert.strictEqual((await request('GET', remote, { headers })).status, 401);
        }
        assert.strictEqual((await request('POST', '/org/app/chatfiles', multipart('other', Buffer.from('x')))).status, 400);
    });

    it('gives way to scripted replies and is off after a reset', async () => {
        await control('next', { path: '/org/app/chatfiles', status: 413 });
        assert.strictEqual((await request('POST', '/org/app/chatfiles', multipart('file', Buffer.from('x')))).status, 413);
        const { remote, secret } = await upload(Buffer.from('kept'));
        await control('reset');
        const got = await request('GET', remote, { headers: { 'share-secret': secret } });
        assert.strictEqual(got.status, 200);
        assert.strictEqual(got.body.length, 0);
        const off = await request('POST', '/org/app/chatfiles', multipart('file', Buffer.from('x')));
        assert.strictEqual(off.body.length, 0);
    });
});
