'use strict';
// "KXGroupManager" against the loopback services: the argument rules of every method (a failed
// check sends nothing), conversions, refused operations, shared-file transfers and the store.
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { GroupWorld, waitFor, err, kalvexo } = require('./support/groups');
const { collect } = require('./support/wait');

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');

const { KXGroupManager, KXGroupManagerListener, KXMucSetting, KXMucSharedFile, KXGroup, KXError, KXCallback,
  KXCallbackObserverHandle, KXCursorResult, KXPageResult, KXStringCursorResult } = kalvexo;

const setting = () => new KXMucSetting(1, 50, false, '');

const newCallback = () => new KXCallback(new KXCallbackObserverHandle());

const { sql, storeIn: storeOf } = require('./support/store');
const { wrongClass } = require('./support/errors');

// Every method with arguments that pass (g: a joined group's id, e: an error object).
const goodCalls = (g, e) => ({
  groupWithId: [g], allMyGroups: [e], loadAllMyGroupsFromDB: [], fetchAllMyGroups: [e],
  fetchAllMyGroupsWithPage: [1, 10, e], fetchPublicGroupsWithCursor: ['', 10, e], fetchPublicGroupsWithPage: [1, 10, e],
  createGroup: ['s', 'd', 'w', setting(), [], e], joinPublicGroup: [g, e], applyJoinPublicGroup: [g, 'n', 'm', e],
  leaveGroup: [g, e], destroyGroup: [g, e], addGroupMembers: [g, ['x'], 'w', e], removeGroupMembers: [g, ['x'], e],
  blockGroupMembers: [g, ['x'], e], unblockGroupMembers: [g, ['x'], e], changeGroupSubject: [g, 's', e],
  changeGroupDescription: [g, 'd', e], changeGroupExtension: [g, 'x', e], fetchGroupSpecification: [g, e],
  fetchGroupMembers: [g, '', 10, e], fetchGroupBans: [g, 1, 10, e], searchPublicGroup: [g, e],
  blockGroupMessage: [g, e], unblockGroupMessage: [g, e], acceptJoinGroupApplication: [g, 'x', e],
  declineJoinGroupApplication: [g, 'x', 'r', e], acceptInvitationFromGroup: [g, 'x', e],
  declineInvitationFromGroup: [g, 'x', 'r', e], transferGroupOwner: [g, 'x', e], addGroupAdmin: [g, 'x', e],
  removeGroupAdmin: [g, 'x', e], muteGroupMembers: [g, ['x'], 1000, e], unmuteGroupMembers: [g, ['x'], e],
  fetchGroupMutes: [g, 1, 10, e], uploadGroupSharedFile: [g, '/no/such/file', newCallback(), e],
  fetchGroupSharedFiles: [g, 1, 10, e], downloadGroupSharedFile: [g, '/tmp/x', 'f', newCallback(), e],
  deleteGroupSharedFile: [g, 'f', e], fetchGroupAnnouncement: [g, e], updateGroupAnnouncement: [g, 'a', e],
});

describe('KXGroupManager', () => {
  const world = new GroupWorld();
  let alice;
  let manager;
  let id;

  before(() => world.start());
  after(() => world.stop());
  beforeEach(async () => {
    await world.reset();
    if (!alice) alice = world.user('alice');
    manager = alice.getGroupManager();
    const error = err();
    id = manager.createGroup('team', 'about', 'hi', setting(), [], error).groupId();
    assert.strictEqual(error.errorCode, 0, error.description);
    await world.forgetRequests();
  });

  it('defines the 44 methods in their order', () => {
    const names = Object.getOwnPropertyNames(KXGroupManager.prototype).filter((n) => n !== 'constructor' && !n.endsWith('Async'));
    assert.deepStrictEqual(names, ['addListener', 'removeListener', 'clearListeners', ...Object.keys(goodCalls('g', null))]);
  });

  it('a detached object answers undefined and reaches no engine', async () => {
    const detached = new KXGroupManager();
    for (const [method, args] of Object.entries(goodCalls(id, err()))) {
      assert.strictEqual(detached[method](...args), undefined, method);
    }
    for (const method of ['addListener', 'removeListener']) {
      assert.strictEqual(detached[method](new KXGroupManagerListener()), undefined);
    }
    assert.strictEqual(detached.clearListeners(), undefined);
    assert.deepStrictEqual(await world.requests(), []);
  });

  it('a failed count or kind check answers undefined and sends nothing', async () => {
    const e = err();
    const table = [
      ['groupWithId', [5]],
      ['allMyGroups', []], ['allMyGroups', ['e']],
      ['fetchAllMyGroupsWithPage', [1, e]], ['fetchAllMyGroupsWithPage', ['1', 10, e]],
      ['fetchPublicGroupsWithCursor', [5, 10, e]], ['fetchPublicGroupsWithPage', [1, 10]],
      ['createGroup', ['s', 'd', 'w', setting(), 'bob', e]], ['createGroup', ['s', 'd', 'w', setting(), []]],
      ['createGroup', ['s', 'd', 5, setting(), [], e]],
      ['joinPublicGroup', [id]], ['joinPublicGroup', [5, e]],
      ['applyJoinPublicGroup', [id, 'n', e]], ['leaveGroup', [id]], ['destroyGroup', [5, e]],
      ['addGroupMembers', [id, ['x'], e]], ['addGroupMembers', [id, 'x', 'w', e]],
      ['removeGroupMembers', [id, 'x', e]], ['blockGroupMembers', [id, ['x']]], ['blockGroupMembers', [id, 'x', e]],
      ['changeGroupSubject', [id, 's']], ['fetchGroupSpecification', [id]], ['fetchGroupSpecification', [id, 'e']],
      ['fetchGroupMembers', [id, '', '10', e]], ['fetchGroupBans', [id, 1, e]],
      ['declineInvitationFromGroup', [id, 'x', e]], ['muteGroupMembers', [id, ['x'], '1000', e]],
      ['fetchGroupMutes', [id, 1, e]], ['fetchGroupMutes', [id, '1', 10, e]],
      ['uploadGroupSharedFile', [id, '/f', 5, e]], ['uploadGroupSharedFile', [id, '/f', newCallback()]],
      ['fetchGroupSharedFiles', [id, 1, '10', e]], ['downloadGroupSharedFile', [id, '/f', 'f', newCallback()]],
      ['fetchGroupAnnouncement', [5, e]], ['updateGroupAnnouncement', [id, 5, e]],
    ];
    for (const [method, args] of table) {
      assert.strictEqual(manager[method](...args), undefined, `${method}(${args.length} arguments)`);
    }
    assert.deepStrictEqual([e.errorCode, e.description], [0, 'No error'], 'the error object is left alone');
    assert.deepStrictEqual(await world.requests(), []);
  });

  it('objects of another class, an empty setting and unconvertible elements send nothing', async () => {
    const e = err();
    const throwing = { toString() { throw new Error('no name'); } };
    const table = [
      // [method, arguments, what happens]
      ['changeGroupSubject', [id, 's', setting()], wrongClass('KXError')],
      ['createGroup', ['s', 'd', 'w', e, [], e], wrongClass('KXMucSetting')],
      ['createGroup', ['s', 'd', 'w', {}, [], e], wrongClass('KXMucSetting')],
      ['uploadGroupSharedFile', [id, '/f', e, e], wrongClass('KXCallback')],
      ['downloadGroupSharedFile', [id, '/f', 'f', newCallback(), newCallback()], wrongClass('KXError')],
      ['createGroup', ['s', 'd', 'w', setting(), ['bob', Symbol('x')], e], TypeError],
      ['removeGroupMembers', [id, ['bob', Symbol('x'), 'carol'], e], TypeError],
      ['muteGroupMembers', [id, [throwing], 5, e], /no name/],
      ['addGroupMembers', [id, ['bob', throwing], 'w', e], /no name/],
      ['blockGroupMembers', [id, [throwing], e, 'r'], /no name/],
    ];
    for (const [method, args, thrown] of table) {
      assert.throws(() => manager[method](...args), thrown, method);
    }
    assert.strictEqual(manager.createGroup('s', 'd', 'w', new KXMucSetting(2, 20), ['bob'], e), undefined,
      'a setting object without a setting');
    assert.strictEqual(e.errorCode, 0);
    assert.deepStrictEqual(await world.requests(), []);
  });

  it('addListener and removeListener throw for a missing or wrong listener and register nothing', () => {
    for (const args of [[], [5], [{}], [err()]]) {
      assert.throws(() => manager.addListener(...args), wrongClass('KXGroupManagerListener'));
      assert.throws(() => manager.removeListener(...args), TypeError);
    }
  });

  it('converts arguments as the host does and passes them in order', async () => {
    const e = err();
    const table = [
      // [method, arguments before the error (and after it), [method, path part, body part, query] of the request]
      ['removeGroupMembers', [id, ['bob', 42, true]], ['DELETE', '/users/bob,42,true?']],
      ['unmuteGroupMembers', [id, [7.5, 'x']], ['DELETE', '/mute/7.5,x?']],
      ['muteGroupMembers', [id, ['bob'], 2 ** 32], ['POST', '/mute?', '"mute_duration":4294967296']],
      ['addGroupMembers', [id, [1, 'b'], 'welcome'], ['POST', '/invite?', '"usernames":["1","b"]']],
      ['blockGroupMembers', [id, ['bob']], ['POST', '/blocks/users?', '"usernames":["bob"]'], [7]],
      ['fetchGroupBans', [id, 2.9, 2.5], ['GET', '/blocks/users?', null, /pagenum=2&pagesize=2/]],
      ['fetchGroupMutes', [id, 1, 2 ** 32 + 3], ['GET', '/mute?', null, /pagesize=3/]],
      ['fetchGroupMembers', [id, 'c1', 5.9], ['GET', '/users?', null, /cursor=c1/]],
      ['changeGroupSubject', [id, 'new name'], ['PUT', '?', '"new name"'], ['extra']],
    ];
    for (const [method, args, [verb, part, body, query], after = []] of table) {
      // A fresh error each time: the engine skips a call whose error already holds a failure.
      manager[method](...args, err(), ...after);
      const all = await world.requests();
      const requests = all.filter((r) => r.method === verb && r.url.includes(`/chatgroups/${id}${part}`));
      assert.strictEqual(requests.length, 1, `${method}: ${JSON.stringify(all.map((r) => r.method + ' ' + r.url))}`);
      if (body) assert.ok(Buffer.from(requests[0].bodyHex, 'hex').toString().includes(body), `${method}: ${body}`);
      if (query) assert.match(requests[0].url, query, method);
    }
    const groupsOf = (fetchMembers) => {
      manager.fetchGroupSpecification(id, err(), ...fetchMembers);
      return world.requests().then((list) => list.some((r) => r.url.includes(`/chatgroups/${id}/users`)));
    };
    assert.deepStrictEqual(
      [await groupsOf([]), await groupsOf(['true']), await groupsOf([1]), await groupsOf([true])], [false, false, false, true],
      'only the boolean true fetches the members');
  });

  it('wraps results: groups, lists, pages and nothing', async () => {
    const e = err();
    const first = manager.groupWithId('unknown-1');
    const second = manager.groupWithId('unknown-1', 'extra');
    assert.ok(first instanceof KXGroup && second instanceof KXGroup);
    assert.notStrictEqual(first, second);
    assert.deepStrictEqual([first.groupId(), second.groupId()], ['unknown-1', 'unknown-1']);
    const mine = manager.loadAllMyGroupsFromDB('ignored', 5);
    assert.ok(Array.isArray(mine) && mine.every((g) => g instanceof KXGroup));
    assert.deepStrictEqual(manager.allMyGroups(e).map((g) => g.groupId()), [id]);
    assert.deepStrictEqual(manager.fetchAllMyGroups(e).map((g) => g.groupId()), [id]);
    assert.strictEqual(e.errorCode, 0, e.description);
    for (const method of ['leaveGroup', 'destroyGroup', 'declineInvitationFromGroup']) {
      assert.strictEqual(manager[method](...goodCalls('missing', err())[method]), undefined, method);
    }
    assert.ok(manager.fetchPublicGroupsWithCursor('', 10, err()) instanceof KXCursorResult);
    assert.ok(manager.fetchPublicGroupsWithPage(1, 10, err()) instanceof KXPageResult);
    assert.ok(manager.fetchGroupMembers(id, '', 10, err()) instanceof KXStringCursorResult);
    const failed = manager.joinPublicGroup('no-such-group', e);
    assert.ok(failed instanceof KXGroup, 'a failed call still hands out a group object');
    assert.strictEqual(e.errorCode, 600);
    assert.strictEqual(typeof manager.fetchGroupAnnouncement(id, err()), 'string');
    await world.reply({ path: `/org/app/chatgroups/${id}/mute`, body: JSON.stringify({ data: [{ user: 'big', expire: 2 ** 53 + 1 }] }) });
    assert.deepStrictEqual(manager.fetchGroupMutes(id, 1, 10, err()), [{ key: 'big', value: 2 ** 53 }]);
  });

  it('a manager object keeps a dropped client object and its engine manager alive', async () => {
    const collected = new Set();
    const registry = new FinalizationRegistry((name) => collected.add(name));
    const orphan = (() => {
      const client = world.user('dora');
      world.clients.pop();
      registry.register(client, 'client');
      return client.getGroupManager();
    })();
    await collect(gc);
    assert.ok(!collected.has('client'));
    const e = err();
    const group = orphan.createGroup('dora\'s', '', '', setting(), [], e);
    assert.strictEqual(e.errorCode, 0, e.description);
    assert.deepStrictEqual(orphan.allMyGroups(e).map((g) => g.groupId()), [group.groupId()]);
  });

  it('refused operations fill the error object with the engine code', async () => {
    const unlogged = new kalvexo.KXClient(alice.getChatConfigs()).getGroupManager();
    const small = manager.createGroup('small', '', '', new KXMucSetting(1, 2, false), [], err()).groupId();
    const foreign = world.clients.find((c) => c.getLoginInfo().loginUser() === 'frank') || world.user('frank');
    const strange = foreign.getGroupManager().createGroup('theirs', '', '', setting(), [], err()).groupId();
    const table = [
      ['add more members than the setting admits', () => manager, 'addGroupMembers', [small, ['x', 'y', 'z'], ''], 604],
      ['change a group one is not in', () => manager, 'changeGroupSubject', [strange, 's'], 602],
      ['search a private group as public', () => manager, 'searchPublicGroup', [id], 605],
      ['leave a group one owns', () => manager, 'leaveGroup', [id], 603],
      ['leave an unknown group', () => manager, 'leaveGroup', ['nope'], 600],
      ['join a joined group', () => manager, 'joinPublicGroup', [id], 601],
      ['destroy an empty id', () => manager, 'destroyGroup', [''], 600],
      ['create before login', () => unlogged, 'createGroup', ['s', 'd', 'w', setting(), []], 201],
      ['upload a missing file', () => manager, 'uploadGroupSharedFile', [id, '/no/such/file', newCallback()], 401],
    ];
    for (const [what, of, method, args, code] of table) {
      const e = err();
      of()[method](...args, e);
      assert.strictEqual(e.errorCode, code, what);
    }
  });

  it('uploads and downloads a 1 MiB shared file, reporting to the callbacks', async () => {
    const source = path.join(alice.work, 'source.bin');
    const data = Buffer.alloc(1024 * 1024);
    for (let i = 0; i < data.length; ++i) data[i] = (i * 7 + 3) & 0xff;
    fs.writeFileSync(source, data);

    const reports = [];
    const callback = newCallback();
    callback.onProgress = (p) => reports.push(['progress', p]);
    callback.onSuccess = () => reports.push(['success']);
    callback.onFail = (error) => reports.push(['fail', error.errorCode]);
    const e = err();
    const file = manager.uploadGroupSharedFile(id, source, callback, e);
    assert.strictEqual(e.errorCode, 0, e.description);
    assert.ok(file instanceof KXMucSharedFile);
    assert.deepStrictEqual([file.fileName(), file.fileOwner(), file.fileSize()], ['source.bin', 'alice', data.length]);
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.ok(reports.length > 0 && reports.every(([kind]) => kind === 'progress'), JSON.stringify(reports));

    // The same callback for the download: its reports follow.
    reports.length = 0;
    const target = path.join(alice.work, 'copy.bin');
    const group = manager.downloadGroupSharedFile(id, target, file.fileId(), callback, e);
    assert.strictEqual(e.errorCode, 0, e.description);
    assert.ok(group instanceof KXGroup);
    execFileSync('cmp', [source, target]);
    await waitFor(() => reports.some(([kind]) => kind === 'success'));
    const progress = reports.slice(0, -1);
    assert.ok(progress.every(([kind, p]) => kind === 'progress' && p >= 0 && p <= 100), JSON.stringify(reports));
    assert.deepStrictEqual(reports[reports.length - 1], ['success']);
    await collect(gc);
  });

  it('keeps the callback of the latest transfer that passed the check, and only that one', async () => {
    const collected = new Set();
    const registry = new FinalizationRegistry((name) => collected.add(name));
    const transfer = (name, callbackArg) => {
      const callback = callbackArg === undefined ? newCallback() : callbackArg;
      if (name) registry.register(callback, name);
      manager.uploadGroupSharedFile(id, '/no/such/file', callback, err());
    };
    transfer('first');
    await collect(gc);
    assert.ok(!collected.has('first'), 'held by the manager object');
    transfer(null, 5);
    manager.uploadGroupSharedFile(id, '/f', newCallback());
    await collect(gc);
    assert.ok(!collected.has('first'), 'a call that failed its check keeps it');
    transfer('second');
    await collect(gc);
    assert.ok(collected.has('first') && !collected.has('second'), JSON.stringify([...collected]));
  });

  it('a refused upload fills the error and reaches onFail once with 402', async () => {
    const source = path.join(alice.work, 'small.bin');
    fs.writeFileSync(source, 'some bytes');
    await world.reply({ path: `/org/app/chatgroups/${id}/share_files`, method: 'POST', status: 403, body: '{"error":"forbidden"}' });
    const fails = [];
    const callback = newCallback();
    callback.onFail = (error) => fails.push(error.errorCode);
    callback.onSuccess = () => fails.push('success');
    const e = err();
    const file = manager.uploadGroupSharedFile(id, source, callback, e);
    assert.notStrictEqual(e.errorCode, 0);
    assert.strictEqual(file.fileId(), undefined, 'an empty shared file');
    await waitFor(() => fails.length > 0);
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepStrictEqual(fails, [402]);
  });

  // The service says 30,000 bytes (its Content-Length, or the listed size when it gives none).
  it('a download cut short fails with 403 to its twin and its callback alike, and leaves no file', async () => {
    const source = path.join(alice.work, 'thirty.bin');
    fs.writeFileSync(source, Buffer.alloc(30000, 4));
    const file = manager.uploadGroupSharedFile(id, source, newCallback(), err());
    assert.strictEqual(file.fileSize(), 30000);
    const urlPath = `/org/app/chatgroups/${id}/share_files/${file.fileId()}`;
    const replies = [
      ['closed after 100 bytes', { bodySize: 100, headers: { 'Content-Length': '30000' }, abort: true }],
      ['an empty body', { chunked: true }],
    ];
    for (const [what, reply] of replies) {
      await world.reply({ path: urlPath, method: 'GET', status: 200, ...reply });
      const reports = [];
      const callback = newCallback();
      callback.onSuccess = () => reports.push('success');
      callback.onFail = (error) => reports.push(`${error.errorCode} ${error.description}`);
      const folder = fs.mkdtempSync(path.join(alice.work, 'cut-'));
      const outcome = await manager.downloadGroupSharedFileAsync(id, path.join(folder, 'copy.bin'), file.fileId(), callback)
        .then(() => 'resolved', (error) => `${error.code} ${error.message}`);
      await waitFor(() => reports.length > 0);
      await new Promise((resolve) => setTimeout(resolve, 100));
      assert.deepStrictEqual([outcome, reports, fs.readdirSync(folder)],
        ['403 File downloading failure', ['403 File downloading failure'], []], what);
    }
  });

  it('the store holds what JavaScript saw after create, fetch, destroy and leave', async () => {
    const e = err();
    const second = manager.createGroup('second', 'two', '', new KXMucSetting(3, 12, true, 'ext'), [], e);
    assert.strictEqual(e.errorCode, 0, e.description);
    const store = storeOf(alice.work);
    const row = (g) => sql(store, `SELECT groupid, groupsubject, maxuserscount, groupcustom, groupowner FROM 'group' WHERE groupid='${g}'`);
    assert.strictEqual(row(second.groupId()),
      [second.groupId(), second.groupSubject(), second.groupSetting().maxUserCount(), second.groupSetting().extension(), second.groupOwner()].join('|'));
    manager.fetchAllMyGroups(e);
    assert.strictEqual(sql(store, "SELECT groupid FROM 'group' ORDER BY groupid"),
      manager.allMyGroups(e).map((g) => g.groupId()).sort().join('\n'));
    manager.destroyGroup(second.groupId(), e);
    assert.strictEqual(e.errorCode, 0, e.description);
    assert.strictEqual(row(second.groupId()), '');
    assert.deepStrictEqual(manager.allMyGroups(e).map((g) => g.groupId()), [id]);

    // A member's store: the fetched group, then none once the member left.
    const shared = manager.createGroup('shared', '', '', setting(), ['erin'], e).groupId();
    const erin = world.user('erin');
    const erinGroups = erin.getGroupManager();
    const erinStore = storeOf(erin.work);
    assert.deepStrictEqual(erinGroups.fetchAllMyGroups(e).map((g) => g.groupId()), [shared]);
    assert.strictEqual(sql(erinStore, "SELECT groupid, groupowner FROM 'group'"), `${shared}|alice`);
    erinGroups.leaveGroup(shared, e);
    assert.strictEqual(e.errorCode, 0, e.description);
    assert.strictEqual(sql(erinStore, "SELECT count(*) FROM 'group'"), '0');
    assert.deepStrictEqual(erinGroups.allMyGroups(e), []);
  });
});
