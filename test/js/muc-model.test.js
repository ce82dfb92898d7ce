'use strict';
// The HTTP service's group model: answers from its state, the caller by token, and the chat
// server's calls in order (members first, then who gets which notification).

const assert = require('assert');
const http = require('http');
const { describe, it, before, after } = require('node:test');
const { MucModel } = require('../service/muc-model');

let chat;
let calls = [];
let waiters = [];

before(async () => {
    chat = http.createServer((req, res) => {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', () => {
            calls.push([req.url.replace('/__control/', ''), JSON.parse(Buffer.concat(chunks).toString('utf8'))]);
            res.end('{}');
            for (const w of waiters.splice(0)) w();
        });
    });
    await new Promise((resolve) => chat.listen(0, '127.0.0.1', resolve));
});

after(() => chat.close());

async function settle(model) {
    await model.chain;
}

function call(model, method, url, user, body) {
    const headers = user ? { authorization: 'Bearer tok-' + user } : {};
    const answer = model.handle(method, url, headers, Buffer.from(body ? JSON.stringify(body) : ''), null);
    return answer && { status: answer.status, json: answer.body ? JSON.parse(answer.body) : undefined };
}

describe('group model', () => {
    it('is off until named the chat server, and leaves other paths alone', () => {
        const model = new MucModel();
        assert.strictEqual(call(model, 'GET', '/org/app/chatgroups/x', 'alice'), null);
        model.control('POST', { chatControl: 'http://127.0.0.1:' + chat.address().port });
        assert.strictEqual(call(model, 'GET', '/org/app/token', 'alice'), null);
        assert.deepStrictEqual(call(model, 'GET', '/org/app/chatgroups/x', 'alice'), {
            status: 404,
            json: { error: 'group_not_found' },
        });
    });

    it('creates, invites with confirmation, accepts, and tells who is concerned', async () => {
        calls = [];
        const model = new MucModel();
        model.control('POST', { chatControl: 'http://127.0.0.1:' + chat.address().port });
        const created = call(model, 'POST', '/org/app/chatgroups?version=v3&resource=r1', 'alice', {
            name: 'team',
            invite_need_confirm: true,
            members: ['bob'],
            maxusers: 10,
        });
        const id = created.json.data.id;
        const details = call(model, 'GET', '/org/app/chatgroups/' + id, 'bob').json.data[0];
        assert.deepStrictEqual([details.owner, details.permission, details.affiliations_count], ['alice', 'none', 1]);
        assert.strictEqual(call(model, 'POST', '/org/app/chatgroups/' + id + '/invite_verify?resource=b1', 'bob', {
            invitee: 'bob',
            verifyResult: true,
        }).json.data.result, true);
        assert.strictEqual(call(model, 'GET', '/org/app/chatgroups/' + id, 'bob').json.data[0].permission, 'member');
        const joined = call(model, 'GET', '/org/app/users/bob/joined_chatgroups?pagenum=1&pagesize=20', 'bob').json;
        assert.deepStrictEqual([joined.data.map((g) => g.id), joined.count], [[id], 1]);
        await settle(model);
        assert.deepStrictEqual(
            calls.map(([path, body]) => [path, body.user || body.id, body.operation, body.from, body.resource]),
            [
                ['group', id, undefined, undefined, undefined],
                ['muc', 'alice', 'CREATE', 'alice', 'r1'],
                ['muc', 'bob', 'INVITE', 'alice', undefined],
                ['group', id, undefined, undefined, undefined],
                ['muc', 'alice', 'INVITE_ACCEPT', 'bob', undefined],
                ['muc', 'bob', 'INVITE_ACCEPT', 'bob', 'b1'],
            ],
        );
        assert.deepStrictEqual(calls[3][1].members, ['alice', 'bob']);
        assert.deepStrictEqual(model.control('GET', {}).groups[id].members, ['bob']);
    });

    it('refuses what the caller may not do and keeps shared files for download', () => {
        const model = new MucModel();
        model.control('POST', { chatControl: 'http://127.0.0.1:' + chat.address().port });
        const id = call(model, 'POST', '/org/app/chatgroups', 'alice', { members: ['bob'] }).json.data.id;
        assert.strictEqual(call(model, 'DELETE', '/org/app/chatgroups/' + id, 'bob').status, 403);
        assert.strictEqual(call(model, 'DELETE', '/org/app/chatgroups/' + id + '/quit', 'alice').status, 403);
        const upload = model.handle('POST', '/org/app/chatgroups/' + id + '/share_files', { authorization: 'Bearer tok-bob' },
            Buffer.from('x'), [{ name: 'file', filename: 'a.txt', length: 2, dataHex: '6869' }]);
        const file = JSON.parse(upload.body).data;
        assert.deepStrictEqual([file.file_name, file.file_owner, file.file_size], ['a.txt', 'bob', 2]);
        const download = model.handle('GET', '/org/app/chatgroups/' + id + '/share_files/' + file.file_id,
            { authorization: 'Bearer tok-bob' }, Buffer.alloc(0), null);
        assert.strictEqual(download.bodyHex, '6869');
        const named = model.handle('POST', '/org/app/chatgroups/' + id + '/share_files',
            { authorization: 'Bearer tok-bob', filename: 'b.bin' }, Buffer.from('x'), [{ name: 'file', filename: null, length: 1, dataHex: '21' }]);
        assert.strictEqual(JSON.parse(named.body).data.file_name, 'b.bin', 'the header names a part without a file name');
        // The lists answer as the engine reads them: member names, and the shared files' records.
        assert.deepStrictEqual(call(model, 'GET', '/org/app/chatgroups/' + id + '/users?version=v3&limit=10', 'bob').json.data,
            ['alice', 'bob']);
        const listed = call(model, 'GET', '/org/app/chatgroups/' + id + '/share_files?version=v3&pagenum=1&pagesize=10', 'bob').json.data;
        assert.deepStrictEqual(listed.map((f) => [f.file_id, f.file_name, f.file_owner, f.file_size]),
            [[file.file_id, 'a.txt', 'bob', 2], [JSON.parse(named.body).data.file_id, 'b.bin', 'bob', 1]]);
        assert.deepStrictEqual(call(model, 'GET', '/org/app/chatgroups/' + id + '/share_files?pagenum=2&pagesize=1', 'bob')
            .json.data.map((f) => f.file_name), ['b.bin']);
        assert.strictEqual(call(model, 'DELETE', '/org/app/chatgroups/' + id, 'alice').json.data.id, id);
        assert.strictEqual(call(model, 'GET', '/org/app/chatgroups/' + id, 'alice').status, 404);
    });
});
