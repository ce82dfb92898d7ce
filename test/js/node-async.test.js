'use strict';
// The Promise twins ("...Async") of the calls that wait for a server: they settle as the
// synchronous forms report, throw a TypeError for wrong argument kinds, leave the JavaScript
// thread free while the engine waits, and stop settling when their environment ends.
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { GroupWorld, kalvexo } = require('./support/groups');
const { loopbackConfigs } = require('./support/chat');

const { KXClient, KXError } = kalvexo;

// The outcome of a twin: ['resolved', value] or ['rejected', error].
function settle(promise) {
  return promise.then((value) => ['resolved', value], (error) => ['rejected', error]);
}

// Runs until promise settles while a 10 ms timer ticks; resolves with the outcome, the time it
// took and the largest gap between ticks (or between the call and the first tick).
async function timed(start) {
  let last = Date.now();
  let gap = 0;
  const timer = setInterval(() => {
    const now = Date.now();
    gap = Math.max(gap, now - last);
    last = now;
  }, 10);
  const began = Date.now();
  const outcome = await settle(start());
  const took = Date.now() - began;
  gap = Math.max(gap, Date.now() - last);
  clearInterval(timer);
  return { outcome, took, gap };
}

describe('Promise twins', () => {
  const world = new GroupWorld();
  let fresh;
  before(() => world.start());
  after(() => world.stop());
  beforeEach(() => world.reset());

  // A client of the loopback services, not logged in.
  fresh = () => {
    const work = fs.mkdtempSync(path.join(world.dir, 'fresh-'));
    const client = new KXClient(loopbackConfigs(work, { chatPort: world.chat.ports.virlo, restServer: world.rest.url }));
    world.clients.push(client);
    return client;
  };

  // Each case runs the synchronous form and the twin in the same scripted state; the twin settles
  // with the same code: rejects with it when it is not 0, else resolves with what check accepts.
  // sync(client, error) fills error or returns a KXError; script(world) prepares one call.
  const unsent = () => kalvexo.createSendMessage('carol', 'dave', new kalvexo.KXTextMessageBody('hi'), 0);
  const CASES = [
    {
      name: 'token login',
      client: () => fresh(),
      sync: (c) => c.loginWithToken('carol', 'tok-carol'),
      twin: (c) => c.loginWithTokenAsync('carol', 'tok-carol'),
      check: (value) => value === undefined,
    },
    {
      name: 'password login refused by the token service',
      client: () => fresh(),
      script: (w) => w.reply({ path: '/org/app/token', status: 401, body: '{"error":"invalid_grant"}' }),
      sync: (c) => c.login('carol', 'wrong'),
      twin: (c) => c.loginAsync('carol', 'wrong'),
    },
    {
      name: 'account creation refused',
      client: () => fresh(),
      script: (w) => w.reply({ path: '/org/app/users', status: 400, body: '{"error":"duplicate_unique_property_exists"}', times: -1 }),
      sync: (c) => c.createAccount('carol', 'secret'),
      twin: (c) => c.createAccountAsync('carol', 'secret'),
    },
    {
      name: 'history fetch',
      client: () => world.user('carol'),
      sync: (c, e) => c.getChatManager().fetchHistoryMessages('dave', 0, e),
      twin: (c) => c.getChatManager().fetchHistoryMessagesAsync('dave', 0),
      check: (value) => value instanceof kalvexo.KXCursorResult,
    },
    {
      name: 'recall of a message never sent',
      client: () => world.user('carol'),
      sync: (c, e) => c.getChatManager().recallMessage(unsent(), e),
      twin: (c) => c.getChatManager().recallMessageAsync(unsent()),
    },
    {
      name: 'contact invitation',
      client: () => world.user('carol'),
      sync: (c, e) => c.getContactManager().inviteContact('dave', 'hello', e),
      twin: (c) => c.getContactManager().inviteContactAsync('dave', 'hello'),
      check: (value) => value === undefined,
    },
    {
      name: 'contacts from the server',
      client: () => world.user('carol'),
      sync: (c, e) => c.getContactManager().getContactsFromServer(e),
      twin: (c) => c.getContactManager().getContactsFromServerAsync(),
      check: (value) => Array.isArray(value),
    },
    {
      name: 'other devices refused',
      client: () => world.user('carol'),
      script: (w) => w.reply({ path: '/org/app/users/carol/resources', status: 500 }),
      sync: (c, e) => c.getContactManager().getSelfIdsOnOtherPlatform(e),
      twin: (c) => c.getContactManager().getSelfIdsOnOtherPlatformAsync(),
    },
  ];

  // A group of carol's on the service's group model, made with the synchronous form.
  const groupOf = (client) => {
    const error = new KXError();
    const group = client.getGroupManager().createGroup('team', '', '', new kalvexo.KXMucSetting(1, 50, false), [], error);
    assert.strictEqual(error.errorCode, 0, error.description);
    return group.groupId();
  };
  const groupPath = (gid) => `/org/app/chatgroups/${gid}`;
  const callback = () => new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
  CASES.push(
    {
      name: 'group creation',
      client: () => world.user('carol'),
      sync: (c, e) => c.getGroupManager().createGroup('team', '', '', new kalvexo.KXMucSetting(1, 50, false), ['dave'], e),
      twin: (c) => c.getGroupManager().createGroupAsync('team', '', '', new kalvexo.KXMucSetting(1, 50, false), ['dave']),
      check: (value) => value instanceof kalvexo.KXGroup && value.groupId().length > 0,
    },
    {
      name: 'details of a group that does not exist',
      client: () => world.user('carol'),
      sync: (c, e) => c.getGroupManager().fetchGroupSpecification('404404', e),
      twin: (c) => c.getGroupManager().fetchGroupSpecificationAsync('404404'),
    },
    {
      name: 'shared-file upload of a missing file',
      client: () => world.user('carol'),
      sync: (c, e) => c.getGroupManager().uploadGroupSharedFile('1', path.join(world.dir, 'none'), callback(), e),
      twin: (c) => c.getGroupManager().uploadGroupSharedFileAsync('1', path.join(world.dir, 'none'), callback()),
    },
    {
      name: 'joined groups from the server',
      client: () => world.user('carol'),
      sync: (c, e) => c.getGroupManager().fetchAllMyGroups(e),
      twin: (c) => c.getGroupManager().fetchAllMyGroupsAsync(),
      check: (value) => Array.isArray(value),
    },
    {
      name: 'chat-room creation',
      client: () => world.user('carol'),
      sync: (c, e) => c.getChatroomManager().createChatroom('room', '', '', new kalvexo.KXMucSetting(1, 50, false), ['dave'], e),
      twin: (c) => c.getChatroomManager().createChatroomAsync('room', '', '', new kalvexo.KXMucSetting(1, 50, false), ['dave']),
      check: (value) => value instanceof kalvexo.KXChatroom,
    },
    {
      name: 'chat rooms from the server',
      client: () => world.user('carol'),
      sync: (c, e) => c.getChatroomManager().fetchAllChatrooms(e),
      twin: (c) => c.getChatroomManager().fetchAllChatroomsAsync(),
      check: (value) => Array.isArray(value),
    },
    {
      name: 'chat-room announcement refused',
      client: () => world.user('carol'),
      script: (w) => w.reply({ path: '/org/app/chatrooms/77/announcement', status: 403, body: '{"error":"forbidden_op"}' }),
      sync: (c, e) => c.getChatroomManager().fetchChatroomAnnouncement('77', e),
      twin: (c) => c.getChatroomManager().fetchChatroomAnnouncementAsync('77'),
    },
  );

  for (const test of CASES) {
    it(`${test.name}: settles as the synchronous form reports`, async () => {
      if (test.script) await test.script(world);
      const error = new KXError();
      const returned = test.sync(test.client(), error);
      const expected = returned instanceof KXError ? returned.errorCode : error.errorCode;
      if (test.script) await test.script(world);
      const [how, value] = await settle(test.twin(test.client()));
      if (expected === 0) {
        assert.strictEqual(how, 'resolved', String(value && value.message));
        assert.ok(test.check(value), `resolved with ${value}`);
      } else {
        assert.strictEqual(how, 'rejected', `resolved with ${value}; the synchronous form gave ${expected}`);
        assert.ok(value instanceof Error);
        assert.strictEqual(value.code, expected);
        assert.ok(value.kxError instanceof KXError);
        assert.strictEqual(value.kxError.errorCode, expected);
        assert.strictEqual(value.description, value.kxError.description);
        assert.ok(value.message.length > 0);
      }
    });
  }

  it('throw a TypeError at once for wrong argument kinds', () => {
    const c = fresh();
    const chat = c.getChatManager();
    const contacts = c.getContactManager();
    const WRONG = [
      ['loginAsync', () => c.loginAsync('carol')],
      ['loginAsync', () => c.loginAsync(1, 'x')],
      ['loginWithTokenAsync', () => c.loginWithTokenAsync('carol', {})],
      ['createAccountAsync', () => c.createAccountAsync()],
      ['kickDeviceAsync', () => c.kickDeviceAsync('a', 'b', 3)],
      ['fetchHistoryMessagesAsync', () => chat.fetchHistoryMessagesAsync('dave', '0')],
      ['recallMessageAsync', () => chat.recallMessageAsync('m1')],
      ['recallMessageAsync', () => chat.recallMessageAsync({})],
      ['inviteContactAsync', () => contacts.inviteContactAsync('dave')],
      ['deleteContactAsync', () => contacts.deleteContactAsync('dave', 'yes')],
      ['saveBlackListAsync', () => contacts.saveBlackListAsync('dave')],
      ['createGroupAsync', () => c.getGroupManager().createGroupAsync('t', '', '', {}, [])],
      ['changeGroupSubjectAsync', () => c.getGroupManager().changeGroupSubjectAsync('1')],
      ['muteGroupMembersAsync', () => c.getGroupManager().muteGroupMembersAsync('1', ['a'], '5')],
      ['joinChatroomAsync', () => c.getChatroomManager().joinChatroomAsync(7)],
      ['fetchChatroomsWithPageAsync', () => c.getChatroomManager().fetchChatroomsWithPageAsync(1)],
      ['downloadGroupSharedFileAsync', () => c.getGroupManager().downloadGroupSharedFileAsync('1', '/tmp/x', 'f')],
    ];
    for (const [name, call] of WRONG) assert.throws(call, TypeError, name);
    // The synchronous forms keep their silent undefined.
    assert.strictEqual(c.login('carol'), undefined);
  });

  // A call held by a slow service: the twin settles only after the hold, while the timer runs,
  // and resolves with what check accepts (the call's real outcome, not only its end).
  const HOLD_MS = 2000;
  const SHARED = { size: 4096, pattern: '6b78' };
  const HELD = [
    {
      name: 'password login, the token reply held',
      client: () => fresh(),
      script: (w) => w.reply({ path: '/org/app/token', method: 'POST', delayMs: HOLD_MS,
        body: JSON.stringify({ access_token: 'tok-carol', expires_in: 3600 }) }),
      twin: (c) => c.loginAsync('carol', 'secret'),
      check: (value) => value === undefined,
    },
    {
      name: 'history fetch, the roaming pull held',
      client: () => world.user('carol'),
      script: async (w) => {
        const address = (name) => ({ app_key: 'org#app', name, domain: 'kalvexo.com' });
        await w.chat.control('queue', { queue: address('dave'), roam: true, metas: [{ id: '7001', ns: 'CHAT',
          from: address('dave'), to: address('carol'), timestamp: '1000',
          body: { type: 'CHAT', from: { name: 'dave' }, to: { name: 'carol' }, contents: [{ type: 'TEXT', text: 'old' }] } }] });
        await w.chat.control('roam', { action: 'delay', delayMs: HOLD_MS });
      },
      twin: (c) => c.getChatManager().fetchHistoryMessagesAsync('dave', 0),
      check: (value) => value instanceof kalvexo.KXCursorResult &&
        JSON.stringify(value.result().map((m) => [m.msgId(), m.bodies()[0].text()])) === '[["7001","old"]]',
    },
    {
      name: 'group request, its REST reply held',
      client: () => world.user('carol'),
      group: true,
      script: (w, gid) => w.reply({ path: groupPath(gid), method: 'GET', delayMs: HOLD_MS, asUsual: true }),
      twin: (c, gid) => c.getGroupManager().fetchGroupSpecificationAsync(gid),
      check: (value, c, gid) => value instanceof kalvexo.KXGroup && value.groupId() === gid && value.groupSubject() === 'team',
    },
    {
      name: 'shared-file download, the transfer held',
      client: () => world.user('carol'),
      group: true,
      script: (w, gid) => w.reply({ path: `${groupPath(gid)}/share_files/f1`, delayMs: HOLD_MS,
        bodySize: SHARED.size, bodyPattern: SHARED.pattern }),
      twin: (c, gid) => c.getGroupManager().downloadGroupSharedFileAsync(gid, path.join(c.work, 'copy.bin'), 'f1', callback()),
      check: (value, c, gid) => value instanceof kalvexo.KXGroup && value.groupId() === gid &&
        fs.readFileSync(path.join(c.work, 'copy.bin')).equals(Buffer.alloc(SHARED.size, Buffer.from(SHARED.pattern, 'hex'))),
    },
  ];

  for (const test of HELD) {
    it(`${test.name}: a 10 ms timer keeps running`, async () => {
      const client = test.client();
      const gid = test.group ? groupOf(client) : undefined;
      await test.script(world, gid);
      const { outcome: [how, value], took, gap } = await timed(() => test.twin(client, gid));
      assert.strictEqual(how, 'resolved', String(value && value.message));
      assert.ok(test.check(value, client, gid), `resolved with ${value}`);
      assert.ok(took >= HOLD_MS - 100, `settled after ${took} ms, before the hold ended`);
      assert.ok(gap < 200, `the timer stood still for ${gap} ms`);
    });
  }

  it('many wait at once, each with its own result', async () => {
    const client = world.user('carol');
    // Each pull held 1.5 s: run one after the other, four would take 6 s; at once, the two of one
    // conversation (which the engine runs in turn) take 3 s.
    await world.chat.control('roam', { action: 'delay', delayMs: 1500, times: 4 });
    const chat = client.getChatManager();
    const began = Date.now();
    const pages = await Promise.all(['dave', 'erin', 'dave', 'frank'].map((id) => chat.fetchHistoryMessagesAsync(id, 0)));
    const took = Date.now() - began;
    assert.ok(took < 5000, `took ${took} ms: the fetches ran one after the other`);
    assert.strictEqual(new Set(pages).size, 4);
    for (const page of pages) assert.ok(page instanceof kalvexo.KXCursorResult);
  });

  it('a twin under way keeps the process running until it settles', () => {
    const script = `
      const { newClient } = require(${JSON.stringify(path.join(__dirname, 'support', 'chat'))});
      const client = newClient(${JSON.stringify(world.dir)}, { chatPort: ${world.chat.ports.virlo} });
      client.loginWithTokenAsync('carol', 'tok-carol').then(() => { console.log('resolved'); client.logout(); });`;
    return world.chat.control('provision', { delayMs: 500 }).then(() => {
      const result = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 20000 });
      assert.strictEqual(result.status, 0, result.stderr);
      assert.strictEqual(result.stdout, 'resolved\n');
    });
  });

  it('on a manager without engine object reject as the engine does without a session', async () => {
    const { KXChatManager, KXContactManager, KXGroupManager, KXChatroomManager, KXCallManager } = kalvexo;
    // Made with new, never given by a client: nothing was done, whatever the twin.
    const DETACHED = [
      [new KXChatManager('ignored'), 'fetchHistoryMessagesAsync', ['dave', 0]],
      [new KXChatManager(), 'uploadLogAsync', []],
      [new KXContactManager('ignored'), 'inviteContactAsync', ['dave', 'hi']],
      [new KXContactManager(), 'allContactsAsync', []],
      [new KXGroupManager('ignored'), 'fetchGroupSpecificationAsync', ['1']],
      [new KXGroupManager(), 'leaveGroupAsync', ['g']],
      [new KXGroupManager(), 'createGroupAsync', ['t', '', '', new kalvexo.KXMucSetting(1, 50, false), []]],
      [new KXChatroomManager('ignored'), 'joinChatroomAsync', ['1']],
      [new KXChatroomManager(), 'leaveChatroomAsync', ['1']],
      [new KXCallManager('ignored'), 'requestMediaFromServerAsync', [2, '{}']],
    ];
    for (const [manager, method, args] of DETACHED) {
      const [how, error] = await settle(manager[method](...args));
      assert.strictEqual(how, 'rejected', `${method} resolved with ${error}`);
      assert.ok(error instanceof Error, method);
      assert.strictEqual(error.code, 201, method);
      assert.strictEqual(error.message, 'User is not login', method);
      assert.strictEqual(error.kxError.errorCode, 201, method);
    }
  });
});
