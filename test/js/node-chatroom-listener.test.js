'use strict';
// "KXChatroomManagerListener": room notifications pushed by the loopback chat server reach the
// functions assigned to a registered listener, each room as a new "KXChatroom" object.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const { execFileSync } = require('node:child_process');
const kalvexo = require('../..');
const { startChatServer, startHttpService } = require('./support/loopback');
const { newUser, waitFor, collect } = require('./support/users');

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');

const { KXChatroomManagerListener, KXChatroom, KXError } = kalvexo;
const EVENTS = ['onLeaveChatroom', 'onMemberJoinedChatroom', 'onMemberLeftChatroom', 'onAddMutesFromChatroom',
  'onRemoveMutesFromChatroom', 'onAddAdminFromChatroom', 'onRemoveAdminFromChatroom', 'onAssignOwnerFromChatroom',
  'onUpdateAnnouncementFromChatroom'];
// The expiry the engine gives the mutes that a notification announces.
const MUTE_EXPIRY = 4638873600000;

// A listener whose every event function appends [event, args, receiver] to calls.
function recording(calls, tag = '') {
  const listener = new KXChatroomManagerListener();
  for (const event of EVENTS) {
    listener[event] = function (...args) { calls.push([tag + event, args, this]); };
  }
  return listener;
}

// The room arguments shown by their ids.
const shown = (args) => args.map((a) => (a instanceof KXChatroom ? `room:${a.chatroomId()}` : a));

describe('KXChatroomManagerListener', () => {
  let chat;
  let rest;
  let dir;
  let alice;
  let bob;

  function createRoom(members) {
    return new Promise((resolve, reject) => {
      const request = http.request({
        host: '127.0.0.1', port: chat.ports.control, method: 'POST', path: '/org/app/chatrooms',
        headers: { authorization: 'Bearer tok-alice', 'content-type': 'application/json' },
      }, (response) => {
        let text = '';
        response.on('data', (c) => { text += c; });
        response.on('end', () => resolve(JSON.parse(text).data.id));
      });
      request.once('error', reject);
      request.end(JSON.stringify({ name: 'r', members }));
    });
  }
  // A room bob has joined.
  async function bobsRoom() {
    const id = await createRoom(['bob']);
    const error = new KXError();
    bob.rooms.joinChatroom(id, error);
    assert.strictEqual(error.errorCode, 0, error.description);
    return id;
  }
  const notify = (muc, operation, from, targets = [], reason) =>
    chat.control('muc', Object.assign({ user: 'bob', muc, operation, from, targets, isChatroom: true }, reason === undefined ? {} : { reason }));

  before(async () => {
    [chat, rest] = await Promise.all([startChatServer(), startHttpService()]);
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnroomlistener-'));
    await chat.control('chatroom-model', { on: true });
    await rest.control('forward', { url: `http://127.0.0.1:${chat.ports.control}` });
    alice = newUser(chat, rest.url, dir, 'alice');
    bob = newUser(chat, rest.url, dir, 'bob');
    bob.rooms = bob.client.getChatroomManager();
  });
  after(async () => {
    alice.client.logout();
    bob.client.logout();
    await Promise.all([chat.stop(), rest.stop()]);
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('hands each event to its function with its room, its values and a new empty receiver', async () => {
    const calls = [];
    const listener = recording(calls);
    bob.rooms.addListener(listener);
    const id = await bobsRoom();
    const cases = [
      [[id, 'PRESENCE', 'carol'], ['onMemberJoinedChatroom', [`room:${id}`, 'carol']]],
      [[id, 'ABSENCE', 'carol'], ['onMemberLeftChatroom', [`room:${id}`, 'carol']]],
      [[id, 'ADD_MUTE', 'alice', ['bob', 'dave']], ['onAddMutesFromChatroom', [`room:${id}`, ['bob', 'dave'], MUTE_EXPIRY]]],
      [[id, 'ADD_MUTE', 'alice', []], ['onAddMutesFromChatroom', [`room:${id}`, [], MUTE_EXPIRY]]],
      [[id, 'REMOVE_MUTE', 'alice', ['dave', 'bob']], ['onRemoveMutesFromChatroom', [`room:${id}`, ['dave', 'bob']]]],
      [[id, 'ADD_ADMIN', 'alice', ['bob']], ['onAddAdminFromChatroom', [`room:${id}`, 'bob']]],
      [[id, 'REMOVE_ADMIN', 'alice', ['bob']], ['onRemoveAdminFromChatroom', [`room:${id}`, 'bob']]],
      [[id, 'ASSIGN_OWNER', 'alice', ['bob']], ['onAssignOwnerFromChatroom', [`room:${id}`, 'bob', 'alice']]],
      [[id, 'UPDATE_ANNOUNCEMENT', 'alice', [], 'news'], ['onUpdateAnnouncementFromChatroom', [`room:${id}`, 'news']]],
      [[id, 'DELETE_ANNOUNCEMENT', 'alice'], ['onUpdateAnnouncementFromChatroom', [`room:${id}`, '']]],
      [[id, 'ADD_MUTE', 'alice', ['zed', 'amy']], ['onAddMutesFromChatroom', [`room:${id}`, ['zed', 'amy'], MUTE_EXPIRY]]],
    ];
    const rooms = [];
    const receivers = [];
    for (const [notification, expected] of cases) {
      calls.length = 0;
      await notify(...notification);
      await waitFor(() => calls.length >= 1, notification[1]);
      assert.deepStrictEqual(calls.map(([event, args]) => [event, shown(args)]), [expected], notification[1]);
      rooms.push(calls[0][1][0]);
      receivers.push(calls[0][2]);
    }
    for (const receiver of receivers) {
      assert.strictEqual(Object.getPrototypeOf(receiver), Object.prototype);
      assert.deepStrictEqual(Object.keys(receiver), []);
    }
    assert.strictEqual(new Set(receivers).size, receivers.length, 'a new receiver each time');
    // Distinct objects over one record: the engine's changes show through the earliest.
    assert.strictEqual(new Set(rooms).size, rooms.length);
    assert.strictEqual(rooms[0].owner(), 'bob');
    assert.strictEqual(rooms[0].chatroomAnnouncement(), '');
    // The room's mutes come ordered by name, each "key" then "value".
    assert.deepStrictEqual(rooms[0].chatroomMutes(), [{ key: 'amy', value: MUTE_EXPIRY }, { key: 'zed', value: MUTE_EXPIRY }]);
    assert.deepStrictEqual(Object.keys(rooms[0].chatroomMutes()[0]), ['key', 'value']);

    // The three reasons of a leave, each on a room of its own.
    for (const [operation, reason, code] of [['KICK', 'chatroom kick offline user', 2], ['KICK', undefined, 0], ['DESTROY', undefined, 1]]) {
      const room = await bobsRoom();
      calls.length = 0;
      await notify(room, operation, 'alice', operation === 'KICK' ? ['bob'] : [], reason);
      await waitFor(() => calls.length >= 1, operation);
      assert.deepStrictEqual([calls[0][0], shown(calls[0][1])], ['onLeaveChatroom', [`room:${room}`, code]]);
      assert.strictEqual(bob.rooms.joinedChatroomById(room).chatroomId(), undefined);
    }
    bob.rooms.removeListener(listener);
  });

  it('its properties are write-only: null keeps a function, a second one replaces it', async () => {
    const heard = [];
    const listener = new KXChatroomManagerListener();
    for (const event of EVENTS) assert.strictEqual(listener[event], undefined, event);
    listener.onMemberJoinedChatroom = (room, member) => heard.push(`first ${member}`);
    assert.strictEqual(listener.onMemberJoinedChatroom, undefined);
    for (const value of [null, undefined, 5, 'x', {}]) listener.onMemberJoinedChatroom = value;
    bob.rooms.addListener(listener);
    const id = await bobsRoom();
    await notify(id, 'PRESENCE', 'm1');
    await waitFor(() => heard.length === 1);
    listener.onMemberJoinedChatroom = (room, member) => heard.push(`second ${member}`);
    // An event with no function calls nothing; the one after it still arrives.
    await notify(id, 'ABSENCE', 'm1');
    await notify(id, 'PRESENCE', 'm2');
    await waitFor(() => heard.length === 2);
    assert.deepStrictEqual(heard, ['first m1', 'second m2']);
    bob.rooms.removeListener(listener);
  });

  it('two listeners each call their own functions, 1,000 mixed events in order', async () => {
    const calls = [];
    const first = recording(calls, 'a.');
    const second = recording(calls, 'b.');
    bob.rooms.addListener(first);
    bob.client.getChatroomManager().addListener(second);
    const id = await bobsRoom();
    const kinds = [['PRESENCE', 'onMemberJoinedChatroom'], ['ABSENCE', 'onMemberLeftChatroom'], ['ADD_ADMIN', 'onAddAdminFromChatroom']];
    const expected = [];
    for (let i = 0; i < 1000; ++i) {
      const [operation, event] = kinds[i % 3];
      const name = `m${i}`;
      await notify(id, operation, operation === 'ADD_ADMIN' ? 'alice' : name, operation === 'ADD_ADMIN' ? [name] : []);
      // The engine's listener set has no order of its own: compare per listener.
      expected.push(`${event} ${name}`);
    }
    await waitFor(() => calls.length >= 2000, '2,000 calls');
    for (const tag of ['a.', 'b.']) {
      const mine = calls.filter(([event]) => event.startsWith(tag)).map(([event, args]) => `${event.slice(2)} ${args[1]}`);
      assert.deepStrictEqual(mine, expected, tag);
    }
    bob.rooms.removeListener(first);
    bob.rooms.removeListener(second);
  });

  it('a function may remove its own listener: the events after that reach it no more', async () => {
    const heard = [];
    const listener = new KXChatroomManagerListener();
    listener.onMemberJoinedChatroom = (room, member) => {
      heard.push(member);
      bob.client.getChatroomManager().removeListener(listener);
    };
    bob.rooms.addListener(listener);
    const id = await bobsRoom();
    await notify(id, 'PRESENCE', 'y1');
    await waitFor(() => heard.length >= 1);
    const probe = new KXChatroomManagerListener();
    const seen = [];
    probe.onMemberJoinedChatroom = (room, member) => seen.push(member);
    bob.rooms.addListener(probe);
    await notify(id, 'PRESENCE', 'y2');
    await waitFor(() => seen.length >= 1);
    assert.deepStrictEqual(heard, ['y1']);
    bob.rooms.removeListener(probe);
  });

  it('holds a registered listener until removeListener or clearListeners through any manager object', async () => {
    const finalized = new Set();
    const registry = new FinalizationRegistry((tag) => finalized.add(tag));
    const heard = [];
    const make = (tag) => {
      const listener = new KXChatroomManagerListener();
      listener.onMemberJoinedChatroom = (room, member) => heard.push(`${tag} ${member}`);
      registry.register(listener, tag);
      return listener;
    };
    (() => {
      const twice = make('twice');
      bob.rooms.addListener(twice);
      bob.rooms.addListener(twice);
      bob.client.getChatroomManager().removeListener(twice);
      bob.rooms.addListener(make('kept'));
    })();
    await collect(gc);
    assert.ok(finalized.has('twice'), 'the removed listener is collected');
    assert.ok(!finalized.has('kept'), 'the registered listener is held');
    const id = await bobsRoom();
    await notify(id, 'PRESENCE', 'x1');
    await waitFor(() => heard.length >= 1);
    assert.deepStrictEqual(heard, ['kept x1']);

    // Cleared through another manager object: nothing hears, and both are released.
    (() => bob.client.getChatroomManager().addListener(make('other')))();
    bob.client.getChatroomManager().clearListeners('extra');
    await notify(id, 'PRESENCE', 'x2');
    const probe = recording([]);
    const seen = [];
    probe.onMemberJoinedChatroom = (room, member) => seen.push(member);
    bob.rooms.addListener(probe);
    await notify(id, 'PRESENCE', 'x3');
    await waitFor(() => seen.length >= 1);
    assert.deepStrictEqual(heard, ['kept x1']);
    bob.rooms.removeListener(probe);
    await collect(gc);
    assert.ok(finalized.has('kept') && finalized.has('other'), 'clearListeners released what it removed');
  });

  it('reports a throwing function as an uncaught exception and delivers the later events', async () => {
    const id = await createRoom(['tess']);
    const root = JSON.stringify(path.join(__dirname, '..', '..'));
    const script = `
      const k = require(${root});
      const { newUser } = require(${JSON.stringify(path.join(__dirname, 'support', 'users.js'))});
      const http = require('node:http');
      const caught = []; const seen = [];
      process.on('uncaughtException', (e) => caught.push(e.message));
      const chat = { ports: ${JSON.stringify(chat.ports)} };
      const user = newUser(chat, ${JSON.stringify(rest.url)}, ${JSON.stringify(dir)}, 'tess');
      const rooms = user.client.getChatroomManager();
      rooms.joinChatroom(${JSON.stringify(id)}, new k.KXError());
      const l = new k.KXChatroomManagerListener();
      l.onMemberJoinedChatroom = (room, m) => { seen.push(m); throw new Error('listener fault ' + m); };
      l.onMemberLeftChatroom = (room, m) => {
        seen.push(m);
        user.client.logout();
        console.log(JSON.stringify({ caught, seen }));
        process.exit(0);
      };
      rooms.addListener(l);
      const notify = (operation, from) => new Promise((resolve) => {
        const body = JSON.stringify({ user: 'tess', muc: ${JSON.stringify(id)}, operation, from, isChatroom: true });
        http.request({ host: '127.0.0.1', port: chat.ports.control, method: 'POST', path: '/__control/muc' }, (r) => { r.resume(); r.on('end', resolve); }).end(body);
      });
      (async () => { await notify('PRESENCE', 'x1'); await notify('PRESENCE', 'x2'); await notify('ABSENCE', 'x3'); })();
      setTimeout(() => {}, 10000);`;
    const out = execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 15000 });
    assert.deepStrictEqual(JSON.parse(out.trim()), { caught: ['listener fault x1', 'listener fault x2'], seen: ['x1', 'x2', 'x3'] });
  });
});
