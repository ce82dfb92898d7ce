'use strict';
// "KXChatroomManager" and "KXChatroom" against the loopback chat server's chat-room model, reached
// through the HTTP service (scripted replies first, its record of requests).
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const kalvexo = require('../..');
const { startChatServer, startHttpService } = require('./support/loopback');
const { get, newUser, waitFor } = require('./support/users');
const { wrongClass } = require('./support/errors');

const { KXChatroomManager, KXChatroomManagerListener, KXChatroom, KXError } = kalvexo;

const signatures = {
  addListener: ['listener'],
  removeListener: ['listener'],
  clearListeners: [],
  chatroomWithId: ['string'],
  fetchAllChatrooms: ['error'],
  createChatroom: ['string', 'string', 'string', 'setting', 'array', 'error'],
  destroyChatroom: ['string', 'error'],
  changeChatroomSubject: ['string', 'string', 'error'],
  changeChatroomDescription: ['string', 'string', 'error'],
  changeChatroomExtension: ['string', 'string', 'error'],
  fetchChatroomSpecification: ['string', 'error'],
  fetchChatroomMembers: ['string', 'string', 'number', 'error'],
  joinChatroom: ['string', 'error'],
  leaveChatroom: ['string', 'error'],
  fetchChatroomsWithCursor: ['string', 'number', 'error'],
  fetchChatroomsWithPage: ['number', 'number', 'error'],
  joinedChatroomById: ['string'],
  transferChatroomOwner: ['string', 'string', 'error'],
  addChatroomAdmin: ['string', 'string', 'error'],
  removeChatroomAdmin: ['string', 'string', 'error'],
  muteChatroomMembers: ['string', 'array', 'number', 'error'],
  unmuteChatroomMembers: ['string', 'array', 'error'],
  fetchChatroomMutes: ['string', 'number', 'number', 'error'],
  removeChatroomMembers: ['string', 'array', 'error'],
  blockChatroomMembers: ['string', 'array', 'error'],
  unblockChatroomMembers: ['string', 'array', 'error'],
  fetchChatroomBans: ['string', 'number', 'number', 'error'],
  fetchChatroomAnnouncement: ['string', 'error'],
  updateChatroomAnnouncement: ['string', 'string', 'error'],
};

const ROOM_METHODS = Object.getOwnPropertyNames(KXChatroom.prototype).filter((n) => n !== 'constructor');

// Every getter of a room object, by name.
function view(room) {
  const out = {};
  for (const name of ROOM_METHODS) if (name !== 'chatroomSetting') out[name] = room[name]();
  return out;
}

describe('KXChatroomManager and KXChatroom', () => {
  let chat;
  let rest;
  let dir;
  let alice;
  let bob;

  // A REST request of actor straight to the model, its "data" answered.
  function model(actor, method, tail, body) {
    return new Promise((resolve, reject) => {
      const data = body === undefined ? '' : JSON.stringify(body);
      const request = http.request({
        host: '127.0.0.1', port: chat.ports.control, method, path: `/org/app/chatrooms${tail}`,
        headers: { authorization: `Bearer tok-${actor}`, 'content-type': 'application/json' },
      }, (response) => {
        let text = '';
        response.on('data', (c) => { text += c; });
        response.on('end', () => (response.statusCode === 200 ? resolve(JSON.parse(text).data) : reject(new Error(text))));
      });
      request.once('error', reject);
      request.end(data);
    });
  }
  // The REST requests that reached the HTTP service, as "METHOD url" and the JSON body.
  async function requests() {
    const recorded = await get(rest.ports.listeners[0].port, 'requests');
    return recorded.map((r) => {
      const text = Buffer.from(r.bodyHex || '', 'hex').toString('utf8');
      return { line: `${r.method} ${r.url}`, body: text ? JSON.parse(text) : undefined };
    });
  }

  before(async () => {
    [chat, rest] = await Promise.all([startChatServer(), startHttpService()]);
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnchatroom-'));
    await chat.control('chatroom-model', { on: true });
    await rest.control('forward', { url: `http://127.0.0.1:${chat.ports.control}` });
    alice = newUser(chat, rest.url, dir, 'alice');
    bob = newUser(chat, rest.url, dir, 'bob');
    alice.rooms = alice.client.getChatroomManager();
    bob.rooms = bob.client.getChatroomManager();
  });
  after(async () => {
    alice.client.logout();
    bob.client.logout();
    await Promise.all([chat.stop(), rest.stop()]);
    fs.rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await rest.control('reset');
    await rest.control('forward', { url: `http://127.0.0.1:${chat.ports.control}` });
  });

  const good = {
    string: () => 'room1', number: () => 1, array: () => ['bob'], error: () => new KXError(),
    listener: () => new KXChatroomManagerListener(), setting: () => new kalvexo.KXMucSetting(0, 10, false, ''),
  };
  const wrong = { string: 5, number: '1', array: 'bob', error: 'error', listener: 'listener', setting: 'setting' };

  it('has the methods of the engine manager, in its order', () => {
    const names = Object.getOwnPropertyNames(KXChatroomManager.prototype).filter((n) => n !== 'constructor' && !n.endsWith('Async'));
    assert.deepStrictEqual(names, Object.keys(signatures));
  });

  it('a missing or wrong-kind argument answers undefined and sends nothing', async () => {
    for (const [method, kinds] of Object.entries(signatures)) {
      const errors = [];
      const args = () => kinds.map((k) => { const v = good[k](); if (k === 'error') errors.push(v); return v; });
      for (let n = 0; n < kinds.length; ++n) {
        assert.strictEqual(alice.rooms[method](...args().slice(0, n)), undefined, `${method} with ${n} arguments`);
        const bad = args();
        bad[n] = wrong[kinds[n]];
        assert.strictEqual(alice.rooms[method](...bad), undefined, `${method} with a wrong argument ${n}`);
      }
      for (const e of errors) assert.strictEqual(e.errorCode, 0, method);
    }
    assert.deepStrictEqual(await requests(), []);
  });

  it('an object of another class throws a TypeError and sends nothing', async () => {
    for (const [method, kinds] of Object.entries(signatures)) {
      for (let n = 0; n < kinds.length; ++n) {
        if (!['error', 'listener', 'setting'].includes(kinds[n])) continue;
        const args = kinds.map((k) => good[k]());
        args[n] = kinds[n] === 'error' ? new KXChatroomManagerListener() : new KXError();
        const expected = { error: 'KXError', listener: 'KXChatroomManagerListener', setting: 'KXMucSetting' }[kinds[n]];
        assert.throws(() => alice.rooms[method](...args), wrongClass(expected), method);
      }
    }
    // A member list whose element cannot become a text stops before the engine.
    const throwing = { toString() { throw new Error('no name'); } };
    for (const method of ['unmuteChatroomMembers', 'removeChatroomMembers', 'blockChatroomMembers', 'unblockChatroomMembers']) {
      assert.throws(() => alice.rooms[method]('room1', ['bob', Symbol('s')], new KXError()), TypeError, method);
      assert.throws(() => alice.rooms[method]('room1', [throwing], new KXError()), { message: 'no name' }, method);
    }
    assert.throws(() => alice.rooms.muteChatroomMembers('room1', [Symbol('s')], 1, new KXError()), TypeError);
    assert.deepStrictEqual(await requests(), []);
  });

  it('a manager object made with new reaches no engine; before login every request fails with 201', async () => {
    const detached = new KXChatroomManager();
    const loggedOut = newUser(chat, rest.url, dir, '').client.getChatroomManager();
    for (const [method, kinds] of Object.entries(signatures)) {
      const error = new KXError();
      const args = kinds.map((k) => (k === 'error' ? error : good[k]()));
      assert.strictEqual(detached[method](...args), undefined, method);
      assert.strictEqual(error.errorCode, 0, method);
      loggedOut[method](...args);
      if (kinds.includes('error')) assert.strictEqual(error.errorCode, 201, method);
    }
    assert.deepStrictEqual(await requests(), []);
  });

  it('an empty room object answers undefined from every getter', () => {
    for (const room of [new KXChatroom(), new KXChatroom('room1', 5), alice.rooms.joinedChatroomById('nowhere')]) {
      assert.ok(room instanceof KXChatroom);
      for (const name of ROOM_METHODS) assert.strictEqual(room[name](), undefined, name);
    }
  });

  it('looks rooms up without the server: one record, new objects', async () => {
    const first = alice.rooms.chatroomWithId('lookup1');
    const second = alice.rooms.chatroomWithId('lookup1', 'extra');
    assert.notStrictEqual(first, second);
    assert.strictEqual(first.chatroomId(), 'lookup1');
    assert.strictEqual(second.chatroomId(), 'lookup1');
    // A bare record: empty texts and lists, not undefined.
    assert.deepStrictEqual([first.chatroomMembers(), first.chatroomMutes(), first.chatroomMemberMaxCount()], [[], [], 0]);
    assert.strictEqual(alice.rooms.joinedChatroomById('lookup1').chatroomId(), undefined);
    assert.deepStrictEqual(await requests(), []);
  });

  it('drives a room through its life, each request on the wire and each result as the engine gives it', async () => {
    const { id } = await model('alice', 'POST', '', { name: 'team', description: 'the team', maxusers: 50, members: ['bob'] });
    const e = new KXError();
    const ok = (what) => assert.strictEqual(e.errorCode, 0, `${what}: ${e.description}`);
    for (const user of [alice, bob]) {
      const joined = user.rooms.joinChatroom(id, e, 'extra');
      ok('join');
      assert.strictEqual(joined.chatroomId(), id);
    }
    assert.strictEqual(alice.rooms.joinedChatroomById(id).chatroomId(), id);
    await rest.control('reset');
    await rest.control('forward', { url: `http://127.0.0.1:${chat.ports.control}` });

    // The members page only with a boolean true.
    for (const [third, pages] of [['true', 0], [true, 1]]) {
      const before = (await requests()).length;
      const room = alice.rooms.fetchChatroomSpecification(id, e, third);
      ok('details');
      assert.deepStrictEqual(view(room), {
        chatroomId: id, chatroomSubject: 'team', chatroomDescription: 'the team', owner: 'alice',
        chatroomMemberCount: 2, chatroomMemberMaxCount: 50, chatroomMembers: pages ? ['alice', 'bob'] : room.chatroomMembers(),
        chatroomBans: [], chatroomAdmins: [], chatroomMutes: [], chatroomMemberType: 2, chatroomAnnouncement: '',
      });
      const lines = (await requests()).slice(before).map((r) => r.line.split('?')[0]);
      assert.strictEqual(lines.filter((l) => l === `GET /org/app/chatrooms/${id}/users`).length, pages, String(third));
    }

    const subject = alice.rooms.changeChatroomSubject(id, 'renamed', e);
    ok('subject');
    assert.strictEqual(subject.chatroomSubject(), 'renamed');
    assert.strictEqual(alice.rooms.changeChatroomDescription(id, 'described', e).chatroomDescription(), 'described');
    ok('description');
    assert.ok(alice.rooms.changeChatroomExtension(id, '{"k":1}', e) instanceof KXChatroom);
    ok('extension');
    assert.deepStrictEqual(alice.rooms.addChatroomAdmin(id, 'bob', e).chatroomAdmins(), ['bob']);
    ok('admin+');
    assert.deepStrictEqual(alice.rooms.removeChatroomAdmin(id, 'bob', e).chatroomAdmins(), []);
    ok('admin-');

    // 2^32 is sent as it is; a page size of 2.5 as 2.
    await rest.control('reset');
    await rest.control('forward', { url: `http://127.0.0.1:${chat.ports.control}` });
    assert.ok(alice.rooms.muteChatroomMembers(id, ['bob'], 2 ** 32, e) instanceof KXChatroom);
    ok('mute');
    const mutes = alice.rooms.fetchChatroomMutes(id, 1, 2.5, e);
    ok('mutes');
    const sent = await requests();
    assert.strictEqual(sent[0].body.mute_duration, 2 ** 32);
    assert.match(sent[1].line, /pagesize=2(&|$)/);
    assert.strictEqual(mutes.length, 1);
    assert.deepStrictEqual(Object.keys(mutes[0]), ['key', 'value']);
    assert.strictEqual(mutes[0].key, 'bob');
    assert.strictEqual(typeof mutes[0].value, 'number');
    alice.rooms.unmuteChatroomMembers(id, ['bob'], e);
    ok('unmute');
    assert.deepStrictEqual(alice.rooms.fetchChatroomMutes(id, 1, 10, e), []);

    assert.ok(alice.rooms.updateChatroomAnnouncement(id, 'hello all', e) instanceof KXChatroom);
    ok('announcement');
    assert.strictEqual(alice.rooms.fetchChatroomAnnouncement(id, e), 'hello all');

    // A number in a member list is its decimal text.
    await rest.control('reset');
    await rest.control('forward', { url: `http://127.0.0.1:${chat.ports.control}` });
    alice.rooms.blockChatroomMembers(id, [42, 'zed'], e);
    ok('block');
    assert.deepStrictEqual((await requests())[0].body.usernames, ['42', 'zed']);
    assert.deepStrictEqual(alice.rooms.fetchChatroomBans(id, 1, 10, e), ['42', 'zed']);
    alice.rooms.unblockChatroomMembers(id, ['42', 'zed'], e);
    ok('unblock');

    const rooms = alice.rooms.fetchAllChatrooms(e);
    ok('all rooms');
    assert.ok(rooms.every((r) => r instanceof KXChatroom));
    assert.ok(rooms.map((r) => r.chatroomId()).includes(id));

    assert.strictEqual(alice.rooms.transferChatroomOwner(id, 'bob', e).owner(), 'bob');
    ok('owner');
    assert.strictEqual(bob.rooms.removeChatroomMembers(id, ['alice'], e).chatroomId(), id);
    ok('remove');
    await waitFor(() => alice.rooms.joinedChatroomById(id).chatroomId() === undefined, 'alice out of the room');
    assert.strictEqual(bob.rooms.destroyChatroom(id, e), undefined);
    ok('destroy');
    const log = (await get(chat.ports.control, 'chatroom-model')).log.filter((l) => l.room === id).map((l) => l.op);
    assert.deepStrictEqual(log, ['create', 'join', 'join', 'update', 'update', 'update', 'admin+', 'admin-', 'mute',
      'unmute', 'announcement', 'block', 'unblock', 'owner', 'remove', 'destroy']);
  });

  it('creates a room from a copy of a setting and its member names', async () => {
    const { KXMucSetting } = kalvexo;
    const setting = new KXMucSetting(2, 30, false, 'ext');
    const e = new KXError();
    const room = alice.rooms.createChatroom('made', 'by js', 'welcome', setting, ['bob', 42, 'alice', 'bob'], e);
    assert.strictEqual(e.errorCode, 0, e.description);
    assert.deepStrictEqual([room.chatroomSubject(), room.owner(), room.chatroomMemberMaxCount()], ['made', 'alice', 30]);
    const [create] = (await requests()).filter((r) => r.line.split('?')[0] === 'POST /org/app/chatrooms');
    assert.deepStrictEqual([create.body.name, create.body.maxusers, create.body.members], ['made', 30, ['bob', '42']]);

    // No record in the setting, or no array: undefined, nothing sent.
    await rest.control('reset');
    for (const args of [['x', '', '', new KXMucSetting(), [], e], ['x', '', '', setting, 'bob', e], ['x', '', '', setting, []]]) {
      assert.strictEqual(alice.rooms.createChatroom(...args), undefined);
    }
    assert.throws(() => alice.rooms.createChatroom('x', '', '', new KXError(), [], e), wrongClass('KXMucSetting'));
    assert.throws(() => alice.rooms.createChatroom('x', '', '', setting, ['a', Symbol('s')], e), TypeError);
    assert.deepStrictEqual(await requests(), []);

    // The room's setting is its own record, shared with every object handed out for it.
    const shared = room.chatroomSetting();
    assert.ok(shared instanceof KXMucSetting);
    assert.notStrictEqual(room.chatroomSetting(), shared);
    shared.setMaxUserCount(77);
    assert.strictEqual(room.chatroomMemberMaxCount(), 77);
    assert.strictEqual(setting.maxUserCount(), 30, 'the room holds a copy of the given setting');
    // A refetch gives the room a new setting; the object taken before keeps the old one.
    await rest.control('forward', { url: `http://127.0.0.1:${chat.ports.control}` });
    alice.rooms.fetchChatroomSpecification(room.chatroomId(), e);
    assert.strictEqual(e.errorCode, 0, e.description);
    assert.strictEqual(shared.maxUserCount(), 77);
    assert.strictEqual(room.chatroomSetting().maxUserCount(), 30);
    // A bare record has no setting: an empty setting object, a maximum of 0.
    const bare = alice.rooms.chatroomWithId('bare1');
    assert.ok(bare.chatroomSetting() instanceof KXMucSetting);
    assert.strictEqual(bare.chatroomSetting().style(), undefined);
    assert.strictEqual(bare.chatroomMemberMaxCount(), 0);
  });

  it('hands out pages of rooms and of members as result objects', async () => {
    const { id } = await model('alice', 'POST', '', { name: 'paged', members: ['bob', 'carol'] });
    for (const name of ['more1', 'more2']) await model('bob', 'POST', '', { name });
    const e = new KXError();
    alice.rooms.joinChatroom(id, e);
    const page = alice.rooms.fetchChatroomsWithPage(1, 2.9, e);
    assert.strictEqual(e.errorCode, 0, e.description);
    assert.ok(page instanceof kalvexo.KXPageResult);
    assert.strictEqual(page.result().length, 2);
    assert.ok(page.result().every((r) => r instanceof KXChatroom && typeof r.chatroomId() === 'string'));
    assert.strictEqual(typeof page.count(), 'number');
    const cursor = alice.rooms.fetchChatroomsWithCursor('', 1, e);
    assert.strictEqual(e.errorCode, 0, e.description);
    assert.ok(cursor instanceof kalvexo.KXCursorResult);
    assert.strictEqual(cursor.result().length, 1);
    assert.ok(cursor.result()[0] instanceof KXChatroom);
    assert.strictEqual(cursor.nextPageCursor(), '1');
    const members = alice.rooms.fetchChatroomMembers(id, '', 2, e);
    assert.strictEqual(e.errorCode, 0, e.description);
    assert.ok(members instanceof kalvexo.KXStringCursorResult);
    assert.deepStrictEqual(members.result(), ['alice', 'bob']);
    assert.strictEqual(members.nextPageCursor(), '2');
    const lines = (await requests()).map((r) => r.line).filter((l) => l.split('?')[0] === 'GET /org/app/chatrooms');
    assert.match(lines[0], /[?&]pagenum=1&pagesize=2(&|$)/);
  });

  it('lists only the admins who are in the room', async () => {
    const { id } = await model('alice', 'POST', '', { name: 'admins', members: ['bob', 'carol'] });
    const e = new KXError();
    alice.rooms.joinChatroom(id, e);
    for (const admin of ['carol', 'bob']) alice.rooms.addChatroomAdmin(id, admin, e);
    assert.strictEqual(e.errorCode, 0, e.description);
    // Carol leaves the server's member list but keeps her role.
    await chat.control('group', { id, members: ['alice', 'bob'] });
    const room = alice.rooms.fetchChatroomSpecification(id, e);
    assert.strictEqual(e.errorCode, 0, e.description);
    assert.deepStrictEqual(room.chatroomAdmins(), ['bob']);
  });

  it('reports the refusals with their codes, still handing out a room object', async () => {
    const { id } = await model('alice', 'POST', '', { name: 'small', maxusers: 2, members: ['carol'] });
    const open = (await model('alice', 'POST', '', { name: 'open', members: [] })).id;
    assert.ok(bob.rooms.joinChatroom(open, new KXError()).chatroomId(), open);
    const cases = [
      ['an empty id', (e) => bob.rooms.joinChatroom('', e), 700],
      // The service's "not found" is the engine's invalid id.
      ['a room that is not there', (e) => bob.rooms.joinChatroom('room-none', e), 700],
      ['a full room', (e) => bob.rooms.joinChatroom(id, e), 704],
      ['a room not joined', (e) => bob.rooms.changeChatroomSubject(id, 'x', e), 702],
      ['a member changing the subject', (e) => bob.rooms.changeChatroomSubject(open, 'x', e), 703],
    ];
    // The service's refusal as it words it.
    await rest.control('next', {
      path: `/org/app/chatrooms/${open}`, method: 'PUT', status: 403,
      body: JSON.stringify({ error: 'forbidden_op', error_description: 'you have no permission to do this' }),
    });
    for (const [what, call, code] of cases) {
      const e = new KXError();
      const room = call(e);
      assert.ok(room instanceof KXChatroom, what);
      assert.strictEqual(e.errorCode, code, `${what}: ${e.description}`);
    }
    assert.strictEqual(alice.rooms.leaveChatroom(id, new KXError()), undefined);
  });
});
