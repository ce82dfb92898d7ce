'use strict';
// The chat server's chat-room model on a stand-in server that records what would be pushed.
const { describe, it, beforeEach } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');

const { ChatroomModel } = require(path.join(__dirname, '..', 'service', 'chatroom-model.js'));

// The parts of the chat server the model uses: the groups and one connection per user.
class StandIn {
    constructor() {
        this.groups = new Map();
        this.pushed = [];
    }
    connectionsOf(user) {
        return [{ user }];
    }
    send(conn, command, record) {
        for (const meta of record.metas) {
            const b = meta.body;
            assert.strictEqual(command, 'SYNC');
            assert.strictEqual(meta.ns, 'MUC');
            assert.strictEqual(b.is_chatroom, true);
            this.pushed.push(`${conn.user} ${b.operation} ${b.muc_id.name} ${b.from.name} [${b.to.map((t) => t.name)}]` +
                (b.reason ? ' ' + b.reason : ''));
        }
    }
}

let server;
let model;

function call(actor, method, pathAndQuery, body) {
    const url = new URL('/org/app/chatrooms' + pathAndQuery, 'http://127.0.0.1');
    const headers = actor ? { authorization: 'Bearer tok-' + actor } : {};
    return model.handle(method, url, headers, body === undefined ? '' : JSON.stringify(body));
}

function ok(answer) {
    assert.strictEqual(answer.status, 200, JSON.stringify(answer.body));
    return answer.body.data;
}

function pushes() {
    const out = server.pushed;
    server.pushed = [];
    return out;
}

describe('chat-room model', () => {
    let id;
    beforeEach(() => {
        server = new StandIn();
        model = new ChatroomModel(server);
        id = ok(call('alice', 'POST', '', { name: 'team', maxusers: 3, members: ['Dave'] })).id;
    });

    it('creates rooms owned by the actor, members kept as the server group', () => {
        assert.deepStrictEqual(server.groups.get(id), ['alice', 'dave']);
        const [details] = ok(call('alice', 'GET', '/' + id));
        assert.strictEqual(details.owner, 'alice');
        assert.strictEqual(details.permission, 'owner');
        assert.strictEqual(details.affiliations_count, 2);
        assert.strictEqual(ok(call('bob', 'GET', '/' + id))[0].permission, 'none');
        assert.strictEqual(ok(call('dave', 'GET', '/' + id))[0].permission, 'member');
        assert.deepStrictEqual(pushes(), []);
    });

    it('answers unknown rooms and missing tokens with errors', () => {
        assert.strictEqual(call('alice', 'GET', '/nope').status, 404);
        assert.strictEqual(call(null, 'GET', '/' + id).status, 401);
        assert.strictEqual(call('alice', 'GET', '/' + id + '/nothing').status, 404);
    });

    it('joins and quits with the presence to the others and the echo to the actor', () => {
        ok(call('bob', 'POST', '/' + id + '/apply', { nickname: 'bob', message: '' }));
        assert.deepStrictEqual(pushes(), [`alice PRESENCE ${id} bob []`, `dave PRESENCE ${id} bob []`, `bob JOIN ${id} bob []`]);
        // Full at three.
        assert.strictEqual(call('carol', 'POST', '/' + id + '/apply', {}).status, 403);
        ok(call('bob', 'DELETE', '/' + id + '/quit'));
        assert.deepStrictEqual(pushes(), [`alice ABSENCE ${id} bob []`, `dave ABSENCE ${id} bob []`, `bob LEAVE ${id} bob []`]);
        assert.strictEqual(call('alice', 'DELETE', '/' + id + '/quit').status, 403);
        assert.strictEqual(call('bob', 'DELETE', '/' + id + '/quit').status, 403);
        assert.deepStrictEqual(model.state().log.map((e) => e.op), ['create', 'join', 'quit']);
    });

    it('pushes role, mute and announcement changes to the members', () => {
        assert.strictEqual(call('dave', 'POST', '/' + id + '/admin', { newadmin: 'alice' }).status, 403);
        assert.strictEqual(ok(call('alice', 'POST', '/' + id + '/admin', { newadmin: 'dave' })).newadmin, 'dave');
        assert.deepStrictEqual(ok(call('alice', 'GET', '/' + id + '/roles')), [{ role: 'admin', username: 'dave', online: true }]);
        const muted = ok(call('dave', 'POST', '/' + id + '/mute', { usernames: ['bob'], mute_duration: 1000 }));
        assert.strictEqual(muted[0].user, 'bob');
        assert.deepStrictEqual(ok(call('alice', 'GET', '/' + id + '/mute')).map((m) => m.user), ['bob']);
        ok(call('dave', 'DELETE', '/' + id + '/mute/bob'));
        ok(call('alice', 'POST', '/' + id + '/announcement', { announcement: 'hi' }));
        ok(call('alice', 'POST', '/' + id + '/announcement', { announcement: '' }));
        assert.strictEqual(ok(call('alice', 'DELETE', '/' + id + '/admin/dave')).oldadmin, 'dave');
        assert.strictEqual(ok(call('alice', 'PUT', '/' + id, { newowner: 'dave' })).newowner, true);
        assert.deepStrictEqual(pushes(), [
            `alice ADD_ADMIN ${id} alice [dave]`, `dave ADD_ADMIN ${id} alice [dave]`,
            `alice ADD_MUTE ${id} dave [bob]`, `dave ADD_MUTE ${id} dave [bob]`,
            `alice REMOVE_MUTE ${id} dave [bob]`, `dave REMOVE_MUTE ${id} dave [bob]`,
            `alice UPDATE_ANNOUNCEMENT ${id} alice [] hi`, `dave UPDATE_ANNOUNCEMENT ${id} alice [] hi`,
            `alice DELETE_ANNOUNCEMENT ${id} alice []`, `dave DELETE_ANNOUNCEMENT ${id} alice []`,
            `alice REMOVE_ADMIN ${id} alice [dave]`, `dave REMOVE_ADMIN ${id} alice [dave]`,
            `alice ASSIGN_OWNER ${id} alice [dave]`, `dave ASSIGN_OWNER ${id} alice [dave]`,
        ]);
        assert.strictEqual(ok(call('bob', 'GET', '/' + id))[0].owner, 'dave');
    });

    it('kicks removed and blocked members, and destroys rooms for everyone', () => {
        ok(call('bob', 'POST', '/' + id + '/apply', {}));
        pushes();
        assert.deepStrictEqual(ok(call('alice', 'DELETE', '/' + id + '/users/dave,zed')), [
            { result: true, user: 'dave' }, { result: false, user: 'zed' }]);
        ok(call('alice', 'POST', '/' + id + '/blocks/users', { usernames: ['bob'] }));
        assert.deepStrictEqual(pushes(), [`dave KICK ${id} alice [dave]`, `bob KICK ${id} alice [bob]`]);
        assert.deepStrictEqual(ok(call('alice', 'GET', '/' + id + '/blocks/users')), ['bob']);
        assert.strictEqual(call('bob', 'POST', '/' + id + '/apply', {}).status, 403);
        ok(call('alice', 'DELETE', '/' + id + '/blocks/users/bob'));
        assert.deepStrictEqual(ok(call('alice', 'GET', '/' + id + '/users?limit=10')), ['alice']);
        ok(call('alice', 'DELETE', '/' + id));
        assert.deepStrictEqual(pushes(), [`alice DESTROY ${id} alice []`]);
        assert.strictEqual(server.groups.has(id), false);
        assert.strictEqual(call('alice', 'GET', '/' + id).status, 404);
    });

    it('lists rooms by page and by cursor', () => {
        for (let i = 0; i < 4; i++) ok(call('bob', 'POST', '', { name: 'r' + i }));
        const all = call('bob', 'GET', '?version=v3').body;
        assert.strictEqual(all.count, 5);
        assert.strictEqual(all.data.length, 5);
        const page = call('bob', 'GET', '?version=v3&pagenum=2&pagesize=2').body;
        assert.deepStrictEqual(page.data.map((r) => r.name), ['r1', 'r2']);
        const first = call('bob', 'GET', '?version=v3&limit=3').body;
        assert.strictEqual(first.data.length, 3);
        const second = call('bob', 'GET', '?version=v3&limit=3&cursor=' + first.cursor).body;
        assert.deepStrictEqual(second.data.map((r) => r.name), ['r2', 'r3']);
        assert.strictEqual(second.cursor, undefined);
    });

    it('starts over at reset', () => {
        model.reset();
        assert.deepStrictEqual(model.state(), { on: false, rooms: [], log: [] });
    });
});
