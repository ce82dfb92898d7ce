'use strict';
// Loopback HTTP service for the engine's tests. Node's standard library only.
//
// Start: node http-server.js
//   Listens on free ports of three loopback listeners and prints one line, then serves until its
//   standard input closes (the launcher holds a pipe) or it gets SIGTERM:
//     {"listeners":[{"name":"main","host":"127.0.0.1","port":P},
//                   {"name":"second-host","host":"127.0.0.2","port":Q},
//                   {"name":"second-port","host":"127.0.0.1","port":R}]}
//   "second-host" is left out where the system has no 127.0.0.2.
//   All listeners share one reply queue and one record of requests.
//
// Control API, on any listener; requests below /__control/ are neither recorded nor scripted:
//   POST /__control/forward   {"url":"http://127.0.0.1:P"} (empty: off; reset ends it too): a
//                             request that no queued reply matches goes there (method, path and
//                             query, headers, body) and its answer is relayed; used for the chat
//                             server's chat-room model. Answers {"forward":url}.
//   POST /__control/next      body: one reply (below); queues it. Answers {"queued":<count>}.
//   GET  /__control/requests  answers the recorded requests, oldest first (below).
//   POST /__control/release   sends every held answer (a reply with "hold"), oldest first.
//                             Answers {"released":N}.
//   POST /__control/reset     forgets queued replies and recorded requests (and the group model's
//                             state, which it also switches off, and the stored files, with the
//                             file store off); held answers are sent first. Answers {}.
//   POST /__control/muc-model switches the group model on (muc-model.js, which documents it);
//   GET  /__control/muc-model its state.
//   POST /__control/files     body {"on":true|false}: turns the file store on or off. Answers
//                             {"files":<count stored>}.
//
// The file store, while on, answers what neither a scripted reply nor the group model took:
//   POST <path ending in "/chatfiles">, multipart with a part "file": keeps that part's bytes and
//     answers {"uri":"http://<listener><path>","entities":[{"uuid":U,"share-secret":S}]};
//     without the part: 400.
//   GET <uri>/<U>: 401 unless the header "share-secret" is S; else the bytes, with Content-Length;
//     with the header "thumbnail: true" the thumbnail body instead: "thumbnail:" and the bytes.
//
// A reply (every field optional):
//   "path"     serve only requests to this path as sent (percent-encoding kept, query ignored);
//              default: any path
//   "method"   serve only requests with this method ("GET", "PUT", ...); default: any method
//   "times"    how many requests it serves before it is dropped (default 1); -1: every matching
//              request until a reset
//   "status"   status code (default 200)
//   "headers"  object of response header names and values (e.g. "Location"); a given
//              "Content-Length" is sent as it stands, even when it does not match the body
//   "body"     body text (UTF-8), or "bodyHex" the body bytes in hex (default empty), or
//   "bodySize" a body of that many bytes: "bodyPattern" (hex, default the bytes 00 to ff) repeated
//              and cut at the size, so large downloads need no hex in the control request
//   "delayMs"  wait this long before the status line
//   "hold"     answer only at the next /__control/release (or reset); the request is recorded at once
//   "asUsual"  answer as an unscripted request is answered (forwarding, group model, file store,
//              else 200 and an empty body), after "delayMs" or "hold"; the other fields are unused
//   "stream"   with "bodySize": the body goes out 64 KiB at a time (the pattern repeated in each), each
//              write only once the one before has drained, and stops when the connection closes;
//              the recorded request's "sent" counts the body bytes written so far
//   "chunked"  send the body as two chunks without a length (chunked transfer coding)
//   "hang"     after the body, keep the response open without ending it
//   "abort"    after the body, close the connection without ending the response
// A request takes the first queued reply that matches its path and method; with none it gets 200,
// empty body. Any path may be scripted (the REST paths of the engine's clients among them).
//
// A recorded request, made once its body has arrived and before it is answered:
//   {"listener":"127.0.0.1:P", "method":"POST", "url":"/path?query",
//    "headers":[["Name","value"], ...] (as received: order and case kept),
//    "length":N, "sha256":"...", "bodyHex":"...",
//    "parts":[{"name":"file", "filename":null or text, "headers":[[..]], "length":N, "sha256":"...",
//              "dataHex":"..."}]}
//   "parts" is present for multipart/form-data bodies only. "bodyHex" and "dataHex" are left out
//   above HEX_LIMIT bytes; "length" and "sha256" (lower-case hex) are always there. "sent" is
//   there for a request answered with a "stream" reply.

const crypto = require('crypto');
const http = require('http');
const { MucModel } = require('./muc-model');

const model = new MucModel();

const HEX_LIMIT = 2 * 1024 * 1024;
const STREAM_CHUNK = 64 * 1024;

function sha256(buffer) {
    return crypto.createHash('sha256').update(buffer).digest('hex');
}

// length, sha256 and (below the limit) the hex of a byte buffer, under the given hex key.
function describe(target, buffer, hexKey) {
    target.length = buffer.length;
    target.sha256 = sha256(buffer);
    if (buffer.length <= HEX_LIMIT) target[hexKey] = buffer.toString('hex');
    return target;
}

function generatedBody(size, patternHex) {
    const pattern = patternHex ? Buffer.from(patternHex, 'hex') : Buffer.from([...Array(256).keys()]);
    const body = Buffer.alloc(size);
    if (pattern.length > 0) for (let i = 0; i < size; i += pattern.length) pattern.copy(body, i);
    return body;
}

// Where unscripted requests go (see /forward); empty: answered 200 with an empty body.
let forwardUrl = '';
let queue = [];
let recorded = [];
let filesOn = false;
let held = []; // answers of replies with "hold", until the next release
let files = new Map(); // path of a stored file ("<chatfiles path>/<uuid>") -> {secret, data}

function headerPairs(raw) {
    const pairs = [];
    for (let i = 0; i + 1 < raw.length; i += 2) pairs.push([raw[i], raw[i + 1]]);
    return pairs;
}

function dispositionParam(value, name) {
    const match = new RegExp('(?:^|;)\\s*' + name + '="([^"]*)"', 'i').exec(value);
    return match ? match[1] : null;
}

function parseMultipart(body, contentType) {
    const match = /boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(contentType || '');
    if (!/^multipart\/form-data/i.test(contentType || '') || !match) return null;
    const delimiter = Buffer.from('--' + (match[1] || match[2]));
    const separator = Buffer.concat([Buffer.from('\r\n'), delimiter]);
    const parts = [];
    let pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.length;
        if (body.subarray(pos, pos + 2).toString('latin1') === '--') break;
        pos += 2;
        const headerEnd = body.indexOf('\r\n\r\n', pos);
        if (headerEnd < 0) break;
        const next = body.indexOf(separator, headerEnd + 4);
        if (next < 0) break;
        const headers = body
            .subarray(pos, headerEnd)
            .toString('latin1')
            .split('\r\n')
            .filter((line) => line.length > 0)
            .map((line) => {
                const colon = line.indexOf(':');
                return [line.slice(0, colon).trim(), line.slice(colon + 1).trim()];
            });
        const disposition = (headers.find(([n]) => n.toLowerCase() === 'content-disposition') || [])[1] || '';
        const data = body.subarray(headerEnd + 4, next);
        const part = describe(
            {
                name: dispositionParam(disposition, 'name'),
                filename: dispositionParam(disposition, 'filename'),
                headers,
            },
            data,
            'dataHex',
        );
        // The bytes themselves for the file store, left out of the record.
        Object.defineProperty(part, 'data', { value: data, enumerable: false });
        parts.push(part);
        pos = next + 2;
    }
    return parts;
}

function sendJson(res, status, value) {
    const text = JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
}

function control(req, res, path, body) {
    if (req.method === 'POST' && path === '/__control/forward') {
        try {
            forwardUrl = String(JSON.parse(body.toString('utf8') || '{}').url || '');
        } catch (e) {
            return sendJson(res, 400, { error: String(e) });
        }
        return sendJson(res, 200, { forward: forwardUrl });
    }
    if (req.method === 'POST' && path === '/__control/next') {
        let reply;
        try {
            reply = JSON.parse(body.toString('utf8'));
        } catch (e) {
            return sendJson(res, 400, { error: String(e) });
        }
        queue.push(reply);
        return sendJson(res, 200, { queued: queue.length });
    }
    if (req.method === 'GET' && path === '/__control/requests') return sendJson(res, 200, recorded);
    if (req.method === 'POST' && path === '/__control/release') {
        const count = releaseHeld();
        return sendJson(res, 200, { released: count });
    }
    if (path === '/__control/muc-model' && (req.method === 'GET' || req.method === 'POST')) {
        let request = {};
        try {
            if (body.length > 0) request = JSON.parse(body.toString('utf8'));
        } catch (e) {
            return sendJson(res, 400, { error: String(e) });
        }
        return sendJson(res, 200, model.control(req.method, request));
    }
    if (req.method === 'POST' && path === '/__control/reset') {
        releaseHeld();
        forwardUrl = '';
        queue = [];
        recorded = [];
        model.reset();
        files = new Map();
        filesOn = false;
        return sendJson(res, 200, {});
    }
    if (req.method === 'POST' && path === '/__control/files') {
        let value;
        try {
            value = JSON.parse(body.toString('utf8') || '{}');
        } catch (e) {
            return sendJson(res, 400, { error: String(e) });
        }
        filesOn = value.on !== false;
        return sendJson(res, 200, { files: files.size });
    }
    return sendJson(res, 404, { error: 'unknown control ' + req.method + ' ' + path });
}

function takeReply(method, path) {
    const index = queue.findIndex(
        (reply) =>
            (reply.path === undefined || reply.path === path) &&
            (reply.method === undefined || reply.method === method),
    );
    if (index < 0) return null;
    const reply = queue[index];
    const times = reply.times === undefined ? 1 : reply.times;
    if (times === -1) return reply;
    if (times <= 1) queue.splice(index, 1);
    else reply.times = times - 1;
    return reply;
}

// Relays the request that res answers to the forwarding target and its answer back.
function forward(res, target) {
    const req = res.req;
    const url = new URL(req.url, target);
    const headers = Object.assign({}, req.headers, { host: url.host, 'content-length': req.kxBody.length });
    const out = http.request(url, { method: req.method, headers }, (answerRes) => {
        const chunks = [];
        answerRes.on('data', (chunk) => chunks.push(chunk));
        answerRes.on('end', () => {
            const relayed = { status: answerRes.statusCode, bodyHex: Buffer.concat(chunks).toString('hex') };
            const type = answerRes.headers['content-type'];
            if (type) relayed.headers = { 'Content-Type': type };
            answer(res, relayed);
        });
    });
    out.on('error', (e) => answer(res, { status: 502, body: String(e) }));
    out.end(req.kxBody);
}

function releaseHeld() {
    const answers = held;
    held = [];
    for (const send of answers) send();
    return answers.length;
}

// A "stream" reply: its body in drained writes, counted into the request's record as they go.
function streamBody(res, reply, entry) {
    const total = reply.bodySize;
    const chunk = generatedBody(Math.min(STREAM_CHUNK, total), reply.bodyPattern);
    res.writeHead(reply.status || 200, Object.assign({ 'Content-Length': total }, reply.headers || {}));
    entry.sent = 0;
    let closed = false;
    res.on('close', () => {
        closed = true;
    });
    const more = () => {
        while (!closed && entry.sent < total) {
            const part = chunk.subarray(0, Math.min(chunk.length, total - entry.sent));
            entry.sent += part.length;
            if (!res.write(part)) return res.once('drain', more);
        }
        if (!closed) res.end();
    };
    more();
}

function answer(res, reply, entry) {
    if (reply.forwardTo) return forward(res, reply.forwardTo);
    if (reply.stream && reply.bodySize !== undefined) return streamBody(res, reply, entry || {});
    let body;
    if (reply.bodySize !== undefined) body = generatedBody(reply.bodySize, reply.bodyPattern);
    else if (reply.bodyHex !== undefined) body = Buffer.from(reply.bodyHex, 'hex');
    else body = Buffer.from(reply.body || '');
    const headers = Object.assign({}, reply.headers || {});
    const hasLength = Object.keys(headers).some((name) => name.toLowerCase() === 'content-length');
    if (!reply.chunked && !hasLength) headers['Content-Length'] = body.length;
    res.writeHead(reply.status || 200, headers);
    if (reply.chunked) {
        const half = Math.floor(body.length / 2);
        if (half > 0) res.write(body.subarray(0, half));
        if (body.length > half) res.write(body.subarray(half));
    } else if (body.length > 0) {
        res.write(body);
    }
    if (reply.abort) {
        res.flushHeaders();
        // Let the bytes already written leave before the connection drops.
        res.write('', () => res.socket && res.socket.destroy());
    } else if (reply.hang) {
        res.flushHeaders();
    } else {
        res.end();
    }
}

function headerValue(req, name) {
    const value = req.headers[name];
    return Array.isArray(value) ? value[0] : value;
}

// The file store's reply to a request, or null when the request is not one of its own.
function fileStore(listenerName, req, path, parts) {
    if (req.method === 'POST' && path.endsWith('/chatfiles')) {
        const part = (parts || []).find((p) => p.name === 'file');
        if (!part) return { status: 400, body: JSON.stringify({ error: 'no file part' }) };
        const uuid = crypto.randomUUID();
        const secret = crypto.randomBytes(12).toString('base64url');
        files.set(path + '/' + uuid, { secret, data: Buffer.from(part.data) });
        return {
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({
                uri: 'http://' + listenerName + path,
                entities: [{ uuid, 'share-secret': secret }],
            }),
        };
    }
    if (req.method !== 'GET' || !files.has(path)) return null;
    const file = files.get(path);
    if (headerValue(req, 'share-secret') !== file.secret) return { status: 401, body: '{"error":"unauthorized"}' };
    const thumbnail = (headerValue(req, 'thumbnail') || '').trim() === 'true';
    const data = thumbnail ? Buffer.concat([Buffer.from('thumbnail:'), file.data]) : file.data;
    return { headers: { 'Content-Type': 'application/octet-stream' }, bodyHex: data.toString('hex') };
}

// The answer to a request no scripted reply takes: forwarding when on; otherwise the group model,
// then the file store.
function usualReply(listenerName, req, path, body, parts) {
    if (forwardUrl) return { forwardTo: forwardUrl };
    return model.handle(req.method, req.url, req.headers, body, parts) ||
        (filesOn ? fileStore(listenerName, req, path, parts) : null) || {};
}

function handle(listenerName, req, res) {
    const chunks = [];
    req.on('error', () => {});
    res.on('error', () => {});
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
        const body = Buffer.concat(chunks);
        req.kxBody = body;
        const path = req.url.split('?')[0];
        if (path.startsWith('/__control/')) return control(req, res, path, body);
        const entry = describe(
            {
                listener: listenerName,
                method: req.method,
                url: req.url,
                headers: headerPairs(req.rawHeaders),
            },
            body,
            'bodyHex',
        );
        const parts = parseMultipart(body, req.headers['content-type']);
        if (parts) entry.parts = parts;
        recorded.push(entry);
        // Scripted replies first, then the usual answer.
        let reply = takeReply(req.method, path);
        if (reply && reply.asUsual) {
            const timing = { delayMs: reply.delayMs, hold: reply.hold };
            reply = Object.assign({}, usualReply(listenerName, req, path, body, parts), timing);
        }
        if (!reply) reply = usualReply(listenerName, req, path, body, parts);
        const send = () => {
            if (reply.delayMs > 0) setTimeout(() => answer(res, reply, entry), reply.delayMs);
            else answer(res, reply, entry);
        };
        if (reply.hold) held.push(send);
        else send();
    });
}

function listen(name, host) {
    return new Promise((resolve) => {
        const server = http.createServer();
        server.on('request', (req, res) => handle(host + ':' + server.address().port, req, res));
        server.once('error', () => resolve(null));
        server.listen(0, host, () => resolve({ name, host, port: server.address().port }));
    });
}

async function main() {
    const listeners = [];
    for (const [name, host] of [
        ['main', '127.0.0.1'],
        ['second-host', '127.0.0.2'],
        ['second-port', '127.0.0.1'],
    ]) {
        const listener = await listen(name, host);
        if (listener) listeners.push(listener);
        else if (name === 'main') throw new Error('cannot listen on 127.0.0.1');
    }
    process.stdout.write(JSON.stringify({ listeners }) + '\n');
    process.stdin.on('end', () => process.exit(0));
    process.stdin.on('error', () => process.exit(0));
    process.stdin.resume();
}

process.on('SIGTERM', () => process.exit(0));
main().catch((error) => {
    process.stderr.write(String(error && error.stack ? error.stack : error) + '\n');
    process.exit(1);
});
