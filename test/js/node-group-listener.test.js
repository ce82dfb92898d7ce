'use strict';
// "KXGroupManagerListener" against the loopback services: every event pushed by the chat server
// reaches its function with its arguments, the setter rules, several bridges, the order of a
// long run, a throwing function, and the references the manager keeps on registered bridges.
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { GroupWorld, waitFor, err, kalvexo } = require('./support/groups');
const { collect } = require('./support/wait');
const { stored, storeIn } = require('./support/store');

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');

const { KXGroupManagerListener, KXMucSetting, KXMucSharedFile } = kalvexo;

const EVENTS = ['onReceiveInviteFromGroup', 'onReceiveInviteAcceptionFromGroup', 'onReceiveInviteDeclineFromGroup',
  'onAutoAcceptInvitationFromGroup', 'onLeaveGroup', 'onReceiveJoinGroupApplication', 'onReceiveAcceptionFromGroup',
  'onReceiveRejectionFromGroup', 'onUpdateMyGroupList', 'onAddMutesFromGroup', 'onRemoveMutesFromGroup',
  'onAddAdminFromGroup', 'onRemoveAdminFromGroup', 'onAssignOwnerFromGroup', 'onMemberJoinedGroup',
  'onMemberLeftGroup', 'onUpdateAnnouncementFromGroup', 'onUploadSharedFileFromGroup', 'onDeleteSharedFileFromGroup'];
// The mute end of members muted through a notification.
const NOTIFIED_MUTE_END = 4638873600000;


// A listener whose every event is recorded as [event, this, ...arguments].
function recorder() {
  const seen = [];
  const listener = new KXGroupManagerListener();
  for (const event of EVENTS) listener[event] = function (...args) { seen.push([event, this, ...args]); };
  return { listener, seen };
}

describe('KXGroupManagerListener', () => {
  const world = new GroupWorld();
  let manager;
  let id;

  const createGroup = () => {
    const error = err();
    const group = manager.createGroup('team', '', '', new KXMucSetting(1, 50, false), [], error);
    assert.strictEqual(error.errorCode, 0, error.description);
    return group.groupId();
  };
  const push = (operation, extra) => world.muc(Object.assign({ user: 'alice', muc: id, operation, from: 'bob' }, extra));
  const details = (groupId) => world.reply({
    path: `/org/app/chatgroups/${groupId}`, method: 'GET',
    body: JSON.stringify({ data: [{ id: groupId, roles: [], owner: 'bob', permission: 'member' }] }),
  });

  before(async () => {
    await world.start();
    await world.reset();
    manager = world.user('alice', (configs) => configs.setAutoAcceptGroup(false)).getGroupManager();
  });
  after(() => world.stop());
  beforeEach(() => {
    manager.clearListeners();
    id = createGroup();
  });

  it('has a setter and no getter for each event, in order', () => {
    const names = Object.getOwnPropertyNames(KXGroupManagerListener.prototype).filter((n) => n !== 'constructor');
    assert.deepStrictEqual(names, EVENTS);
    for (const event of EVENTS) {
      const descriptor = Object.getOwnPropertyDescriptor(KXGroupManagerListener.prototype, event);
      assert.strictEqual(typeof descriptor.set, 'function', event);
    }
  });

  it('hands every event over with its arguments, groups as ids, this a fresh empty object', async () => {
    const { listener, seen } = recorder();
    manager.addListener(listener);
    const fileJson = JSON.stringify({ data: { file_id: 'f1', file_name: 'a.txt', file_owner: 'bob', created: 5, file_size: 3 } });
    const kicked = createGroup();
    const destroyed = createGroup();
    const table = [
      // [notification, event, expected arguments, set-up]
      [['INVITE', { reason: 'r0' }], 'onReceiveInviteFromGroup', () => [id, 'bob', 'r0']],
      [['INVITE', { muc: 'elsewhere', reason: '' }], 'onReceiveInviteFromGroup', () => ['elsewhere', 'bob', '']],
      [['INVITE_ACCEPT', { from: 'carol' }], 'onReceiveInviteAcceptionFromGroup', () => [id, 'carol']],
      [['INVITE_DECLINE', { from: 'carol', reason: 'busy' }], 'onReceiveInviteDeclineFromGroup', () => [id, 'carol', 'busy']],
      [['DIRECT_JOINED', { muc: 'dj1', reason: 'welcome' }], 'onAutoAcceptInvitationFromGroup', () => ['dj1', 'bob', 'welcome'], () => details('dj1')],
      [['APPLY', { from: 'erin', reason: 'let me in' }], 'onReceiveJoinGroupApplication', () => [id, 'erin', 'let me in']],
      [['APPLY_ACCEPT', { muc: 'ap1' }], 'onReceiveAcceptionFromGroup', () => ['ap1'], () => details('ap1')],
      [['APPLY_DECLINE', { muc: 'rj1', reason: 'no' }], 'onReceiveRejectionFromGroup', () => ['rj1', 'no']],
      [['ADD_MUTE', { targets: ['carol', 'dave'] }], 'onAddMutesFromGroup', () => [id, ['carol', 'dave'], NOTIFIED_MUTE_END]],
      [['ADD_MUTE', { targets: [] }], 'onAddMutesFromGroup', () => [id, [], NOTIFIED_MUTE_END]],
      [['REMOVE_MUTE', { targets: ['dave'] }], 'onRemoveMutesFromGroup', () => [id, ['dave']]],
      [['ADD_ADMIN', { targets: ['carol'] }], 'onAddAdminFromGroup', () => [id, 'carol']],
      [['REMOVE_ADMIN', { targets: ['carol'] }], 'onRemoveAdminFromGroup', () => [id, 'carol']],
      [['ASSIGN_OWNER', { targets: ['carol'] }], 'onAssignOwnerFromGroup', () => [id, 'carol', 'bob']],
      [['PRESENCE', { from: 'carol' }], 'onMemberJoinedGroup', () => [id, 'carol']],
      [['ABSENCE', { from: 'carol' }], 'onMemberLeftGroup', () => [id, 'carol']],
      [['UPDATE_ANNOUNCEMENT', { reason: 'news' }], 'onUpdateAnnouncementFromGroup', () => [id, 'news']],
      [['DELETE_ANNOUNCEMENT', {}], 'onUpdateAnnouncementFromGroup', () => [id, '']],
      [['UPLOAD_FILE', { reason: fileJson }], 'onUploadSharedFileFromGroup', () => [id, ['f1', 'a.txt', 'bob', 5, 3]]],
      [['DELETE_FILE', { reason: 'f1' }], 'onDeleteSharedFileFromGroup', () => [id, 'f1']],
      [['KICK', { muc: kicked, targets: ['alice'] }], 'onLeaveGroup', () => [kicked, 0]],
      [['DESTROY', { muc: destroyed }], 'onLeaveGroup', () => [destroyed, 1]],
    ];
    const receivers = new Set();
    for (const [[operation, extra], event, expected, setUp] of table) {
      if (setUp) await setUp();
      const from = seen.length;
      await push(operation, extra);
      await waitFor(() => seen.slice(from).some(([name]) => name === event));
      const [, self, ...args] = seen.slice(from).find(([name]) => name === event);
      const shown = args.map((a) => (a instanceof KXMucSharedFile ? [a.fileId(), a.fileName(), a.fileOwner(), a.create(), a.fileSize()] : a));
      assert.deepStrictEqual(shown, expected(), `${operation} → ${event}`);
      assert.ok(self !== listener && Object.getPrototypeOf(self) === Object.prototype && Object.keys(self).length === 0, event);
      receivers.add(self);
    }
    assert.strictEqual(receivers.size, table.length, 'a new receiver every call');
    // The list events of the creations and departures: arrays of ids.
    const lists = seen.filter(([name]) => name === 'onUpdateMyGroupList').map(([, , ids]) => ids);
    assert.ok(lists.length > 0 && lists.every((ids) => Array.isArray(ids) && ids.every((x) => typeof x === 'string')));
    assert.ok(!lists[lists.length - 1].includes(destroyed) && !lists[lists.length - 1].includes(kicked));
    const created = createGroup();
    await waitFor(() => seen.some(([name, , ids]) => name === 'onUpdateMyGroupList' && ids.includes(created)));
    manager.removeListener(listener);
  });

  it('reading an event gives undefined; null and other values keep the function, a function replaces it', async () => {
    const calls = [];
    const listener = new KXGroupManagerListener();
    listener.onMemberJoinedGroup = (g, m) => calls.push(['first', m]);
    for (const value of [null, undefined, 5, 'text', {}]) listener.onMemberJoinedGroup = value;
    assert.strictEqual(listener.onMemberJoinedGroup, undefined);
    manager.addListener(listener);
    await push('PRESENCE', { from: 'p1' });
    await waitFor(() => calls.length === 1);
    listener.onMemberJoinedGroup = (g, m) => calls.push(['second', m]);
    // An event with no function calls nothing.
    await push('ABSENCE', { from: 'p1' });
    await push('PRESENCE', { from: 'p2' });
    await waitFor(() => calls.length === 2);
    assert.deepStrictEqual(calls, [['first', 'p1'], ['second', 'p2']]);
    manager.removeListener(listener);
  });

  it('two listeners each call their own functions', async () => {
    const calls = [];
    const one = new KXGroupManagerListener();
    const two = new KXGroupManagerListener();
    one.onMemberJoinedGroup = (g, m) => calls.push(['one joined', m]);
    two.onMemberJoinedGroup = (g, m) => calls.push(['two joined', m]);
    two.onMemberLeftGroup = (g, m) => calls.push(['two left', m]);
    manager.addListener(one);
    world.clients[0].getGroupManager().addListener(two);
    await push('PRESENCE', { from: 'x' });
    await push('ABSENCE', { from: 'x' });
    await waitFor(() => calls.length === 3);
    assert.deepStrictEqual(calls.sort(), [['one joined', 'x'], ['two joined', 'x'], ['two left', 'x']]);
  });

  it('delivers 1,000 mixed events in the order the server sent them', async () => {
    const got = [];
    const listener = new KXGroupManagerListener();
    listener.onMemberJoinedGroup = (g, m) => got.push('+' + m);
    listener.onMemberLeftGroup = (g, m) => got.push('-' + m);
    listener.onAddAdminFromGroup = (g, m) => got.push('*' + m);
    manager.addListener(listener);
    const sent = [];
    const kinds = [['PRESENCE', '+'], ['ABSENCE', '-'], ['ADD_ADMIN', '*']];
    for (let i = 0; i < 1000; ++i) {
      const [operation, mark] = kinds[i % 3];
      const name = 'u' + i;
      sent.push(mark + name);
      await push(operation, operation === 'ADD_ADMIN' ? { targets: [name] } : { from: name });
    }
    await waitFor(() => got.length === 1000, 'the 1,000 events', 20000);
    assert.deepStrictEqual(got, sent);
  });

  it('reports a throwing function as uncaught and delivers the later events', () => {
    const root = JSON.stringify(path.join(__dirname, 'support', 'groups'));
    const script = `
      const { GroupWorld, err, kalvexo } = require(${root});
      const caught = []; const seen = [];
      process.on('uncaughtException', (e) => caught.push(e.message));
      (async () => {
        const world = new GroupWorld(); await world.start(); await world.reset();
        const manager = world.user('alice').getGroupManager();
        const id = manager.createGroup('t', '', '', new kalvexo.KXMucSetting(1, 5, false), [], err()).groupId();
        const listener = new kalvexo.KXGroupManagerListener();
        listener.onMemberJoinedGroup = (g, m) => { seen.push(m); if (m === 'a') throw new Error('listener fault'); };
        manager.addListener(listener);
        for (const m of ['a', 'b', 'c']) await world.muc({ user: 'alice', muc: id, operation: 'PRESENCE', from: m });
        const deadline = Date.now() + 10000;
        while (seen.length < 3 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 5));
        await world.stop();
        console.log(JSON.stringify({ caught, seen }));
      })();`;
    const out = execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 });
    assert.deepStrictEqual(JSON.parse(out.trim().split('\n').pop()), { caught: ['listener fault'], seen: ['a', 'b', 'c'] });
  });

  it('clearListeners leaves the chat manager following the group list', async () => {
    const alice = world.clients[0];
    const store = storeIn(alice.work);
    // The chat manager's own list is watched; the store is read once each has settled.
    const chat = alice.getChatManager();
    const listed = (groupId) => chat.getConversations().some((c) => c.conversationId() === groupId);
    const inStore = (groupId, count) => stored(store, `SELECT count(*) FROM conversation WHERE id = '${groupId}'`, count);
    let serial = 100;
    const message = (groupId) => world.chat.control('push', {
      command: 'SYNC',
      record: { metas: [{ ns: 'CHAT', id: String(++serial), from: { name: 'bob' }, to: { name: groupId },
        body: { type: 'GROUPCHAT', from: { name: 'bob' }, to: { name: groupId }, contents: [{ type: 'TEXT', text: 'hi' }] } }] },
    });
    const kept = createGroup();
    const heard = [];
    const listener = new KXGroupManagerListener();
    listener.onMemberJoinedGroup = (g, m) => heard.push(m);
    manager.addListener(listener);
    await message(id);
    await waitFor(() => listed(id), 'the group conversation');
    await inStore(id, '1');

    manager.clearListeners();
    const e = err();
    manager.destroyGroup(id, e);
    assert.strictEqual(e.errorCode, 0, e.description);
    await waitFor(() => !listed(id), 'the conversation removed');
    await inStore(id, '0');
    // A message for the destroyed group that arrives late starts no conversation, and the kept
    // group's messages still do.
    await message(id);
    await message(kept);
    await waitFor(() => listed(kept), 'the kept group conversation');
    await inStore(kept, '1');
    assert.ok(!listed(id));
    await inStore(id, '0');
    const probe = new KXGroupManagerListener();
    probe.onMemberJoinedGroup = (g, m) => heard.push('probe ' + m);
    manager.addListener(probe);
    await world.muc({ user: 'alice', muc: kept, operation: 'PRESENCE', from: 'late' });
    await waitFor(() => heard.length > 0);
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepStrictEqual(heard, ['probe late'], 'the cleared bridge hears nothing');
  });

  describe('references', () => {
    it('a bridge added twice and removed once through another manager object is released', async () => {
      const collected = new Set();
      const registry = new FinalizationRegistry((name) => collected.add(name));
      const calls = [];
      const other = world.clients[0].getGroupManager();
      (() => {
        const listener = new KXGroupManagerListener();
        listener.onMemberJoinedGroup = () => calls.push('removed one');
        registry.register(listener, 'removed');
        manager.addListener(listener);
        manager.addListener(listener);
        other.removeListener(listener);
        const kept = new KXGroupManagerListener();
        kept.onMemberJoinedGroup = (g, m) => calls.push('kept ' + m);
        registry.register(kept, 'kept');
        manager.addListener(kept);
      })();
      await collect(gc);
      assert.ok(collected.has('removed'), 'the removed bridge is collected');
      assert.ok(!collected.has('kept'), 'a registered bridge is held');
      await push('PRESENCE', { from: 'late' });
      await waitFor(() => calls.length > 0);
      await new Promise((resolve) => setTimeout(resolve, 100));
      assert.deepStrictEqual(calls, ['kept late']);
    });

    it('clearListeners through another manager object releases every bridge it removed', async () => {
      const collected = new Set();
      const registry = new FinalizationRegistry((name) => collected.add(name));
      const calls = [];
      (() => {
        for (const name of ['a', 'b']) {
          const listener = new KXGroupManagerListener();
          listener.onMemberJoinedGroup = () => calls.push(name);
          registry.register(listener, name);
          manager.addListener(listener);
        }
      })();
      world.clients[0].getGroupManager().clearListeners();
      await collect(gc);
      assert.deepStrictEqual([...collected].sort(), ['a', 'b']);
      const probe = new KXGroupManagerListener();
      probe.onMemberJoinedGroup = (g, m) => calls.push('probe ' + m);
      manager.addListener(probe);
      await push('PRESENCE', { from: 'x' });
      await waitFor(() => calls.length > 0);
      assert.deepStrictEqual(calls, ['probe x']);
    });
  });
});
