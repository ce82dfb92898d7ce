'use strict';
// What a logout ends settles once, with 201 ("User is not login"), as the sends it ends do: a
// transfer held by the service ends at the logout (not at its transfer time-out), reports to its
// callback and its Promise twin alike, leaves no partial file, and the program then exits; a send
// whose failure was reported reads failed, in the object and in its stored row.
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const kalvexo = require('../..');
const { startChatServer } = require('./support/loopback');
const { tempDir, loggedIn, textMessage, waitFor } = require('./support/chat');
const { runProgram } = require('./support/program');
const { fileServicesHooks } = require('./support/services');
const { sql, storeIn } = require('./support/store');

const ROOT = path.join(__dirname, '..', '..');

// The cancel lands at the transfer's next progress report, which libcurl makes at least once a
// second; the rest is margin for a loaded machine. The transfer time-out is 300 s.
const LIMIT_MS = 3000;

describe('a logout during a transfer', () => {
  const world = fileServicesHooks('kxnlogout-');
  beforeEach(async () => {
    await world.service.control('muc-model', { chatControl: `http://127.0.0.1:${world.server.ports.control}` });
  });

  // The program: `client` logged in as carol (no automatic thumbnails), `folder` a folder of its
  // own. It prints the outcomes heard after logout() (each "in time" when within LIMIT_MS), sorted,
  // once `expected` came, then what after() says; a further outcome prints "again ...".
  const program = (body) => `
    const k = require(${JSON.stringify(ROOT)});
    const fs = require('node:fs');
    const path = require('node:path');
    const { loggedIn } = require(${JSON.stringify(path.join(__dirname, 'support', 'chat'))});
    const SERVICE = ${JSON.stringify(world.service.url)};
    const server = { ports: { virlo: ${world.server.ports.virlo} } };
    const work = fs.mkdtempSync(path.join(${JSON.stringify(world.dir)}, 'p'));
    const folder = fs.mkdtempSync(path.join(work, 'files-'));
    const noThumbnails = (configs) => configs.setAutoDownloadThumbnail(false);
    const client = loggedIn(work, server, 'carol', { restServer: SERVICE, configure: noThumbnails });
    const control = (route, request) =>
      fetch(SERVICE + '/__control/' + route, { method: 'POST', body: JSON.stringify(request) }).then((r) => r.json());
    // Resolves once the service has recorded the count-th request to urlPath, whose answer it holds.
    async function held(method, urlPath, count = 1) {
      for (;;) {
        const recorded = await (await fetch(SERVICE + '/__control/requests')).json();
        if (recorded.filter((r) => r.method === method && r.url.split('?')[0] === urlPath).length >= count) return;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    }
    let loggedOutAt = 0;
    let expected = 2;
    let after = () => '';
    const heard = [];
    function heardOf(what, code) {
      const ms = Date.now() - loggedOutAt;
      const line = what + ' ' + code + (loggedOutAt && ms < ${LIMIT_MS} ? ' in time' : ' after ' + ms + ' ms');
      heard.push(line);
      if (heard.length > expected) console.log('again ' + line);
      if (heard.length !== expected) return;
      for (const each of [...heard].sort()) console.log(each);
      console.log(after());
    }
    const quiet = () => new k.KXCallback(new k.KXCallbackObserverHandle());
    const callback = () => {
      const c = quiet();
      c.onSuccess = () => heardOf('callback', 0);
      c.onFail = (error) => heardOf('callback', error.errorCode);
      return c;
    };
    const twin = (promise) => promise.then(() => heardOf('twin', 0), (error) => heardOf('twin', error.code));
    const logout = () => {
      loggedOutAt = Date.now();
      client.logout();
    };
    const groupWithFile = async () => {
      const groups = client.getGroupManager();
      const error = new k.KXError();
      const group = groups.createGroup('team', '', '', new k.KXMucSetting(1, 50, false), [], error);
      if (error.errorCode !== 0) throw new Error('group: ' + error.errorCode);
      const source = path.join(folder, 'shared.bin');
      fs.writeFileSync(source, Buffer.alloc(100000, 3));
      const base = '/org/app/chatgroups/' + group.groupId() + '/share_files';
      return { groups, id: group.groupId(), source, base };
    };
    const leftBeside = (kept) => () => 'left: ' + fs.readdirSync(folder).filter((name) => name !== kept).join();
    // A file message from alice, as carol received it.
    const received = async (body) => {
      const alice = loggedIn(fs.mkdtempSync(path.join(work, 'a')), server, 'alice', { restServer: SERVICE });
      const chat = client.getChatManager();
      const arrived = new Promise((resolve) => {
        const listener = new k.KXChatManagerListener();
        listener.onReceiveMessages = (messages) => resolve(messages[0]);
        chat.addListener(listener);
      });
      const source = path.join(folder, 'sent.png');
      fs.writeFileSync(source, Buffer.alloc(50000, 9));
      await alice.getChatManager().sendMessageAsync(k.createSendMessage('alice', 'carol', body(source), 0));
      alice.logout();
      return { chat, message: await arrived };
    };
    (async () => {
      ${body}
    })().catch((error) => {
      console.log('error ' + error.stack);
      process.exitCode = 1;
      client.logout();
    });`;

  const settled = ['callback 201 in time', 'twin 201 in time'];
  const transfers = [
    ['a shared file\'s download', `
      const { groups, id, source, base } = await groupWithFile();
      const file = await groups.uploadGroupSharedFileAsync(id, source, quiet());
      const urlPath = base + '/' + file.fileId();
      await control('next', { method: 'GET', path: urlPath, hold: true, status: 200, bodySize: 100000 });
      twin(groups.downloadGroupSharedFileAsync(id, path.join(folder, 'copy.bin'), file.fileId(), callback()));
      after = leftBeside('shared.bin');
      await held('GET', urlPath);
      logout();`, [...settled, 'left: ']],
    ['a shared file\'s upload', `
      const { groups, id, source, base } = await groupWithFile();
      await control('next', { method: 'POST', path: base, hold: true });
      twin(groups.uploadGroupSharedFileAsync(id, source, callback()));
      after = leftBeside('shared.bin');
      await held('POST', base);
      logout();`, [...settled, 'left: ']],
    ['a message attachment\'s download', `
      const { chat, message } = await received((source) => new k.KXFileMessageBody(source));
      const body = message.bodies()[0];
      const urlPath = new URL(body.remotePath()).pathname;
      await control('next', { method: 'GET', path: urlPath, hold: true });
      message.setCallback(callback());
      expected = 1;
      after = () => 'status ' + body.downloadStatus() + ', left: ' + fs.readdirSync(path.dirname(body.localPath())).join();
      chat.downloadMessageAttachments(message);
      await held('GET', urlPath);
      logout();`, ['callback 201 in time', 'status 2, left: ']],
    ['a message thumbnail\'s download', `
      const { chat, message } = await received((source) => new k.KXImageMessageBody(source, ''));
      const body = message.bodies()[0];
      const urlPath = new URL(body.thumbnailRemotePath() || body.remotePath()).pathname;
      await control('next', { method: 'GET', path: urlPath, hold: true });
      message.setCallback(callback());
      expected = 1;
      after = () => 'status ' + body.thumbnailDownloadStatus() + ', left: ' +
        fs.readdirSync(path.dirname(body.thumbnailLocalPath())).join();
      chat.downloadMessageThumbnail(message);
      await held('GET', urlPath);
      logout();`, ['callback 201 in time', 'status 2, left: ']],
    ['a message attachment\'s upload', `
      const source = path.join(folder, 'upload.bin');
      fs.writeFileSync(source, Buffer.alloc(50000, 5));
      const message = k.createSendMessage('carol', 'dave', new k.KXFileMessageBody(source), 0);
      message.setCallback(callback());
      await control('next', { method: 'POST', path: '/org/app/chatfiles', hold: true });
      after = () => 'status ' + message.status();
      twin(client.getChatManager().sendMessageAsync(message));
      await held('POST', '/org/app/chatfiles');
      logout();`, [...settled, 'status 3']],
    // The last try is the one whose failure the send reports: the logout's end is not reported again.
    ['a message attachment\'s upload on its last try', `
      const source = path.join(folder, 'upload.bin');
      fs.writeFileSync(source, Buffer.alloc(50000, 5));
      const message = k.createSendMessage('carol', 'dave', new k.KXFileMessageBody(source), 0);
      message.setCallback(callback());
      await control('next', { method: 'POST', path: '/org/app/chatfiles', status: 500, body: '{}' });
      await control('next', { method: 'POST', path: '/org/app/chatfiles', hold: true });
      after = () => 'status ' + message.status();
      twin(client.getChatManager().sendMessageAsync(message));
      await held('POST', '/org/app/chatfiles', 2);
      logout();`, [...settled, 'status 3']],
  ];
  for (const [name, body, lines] of transfers) {
    it(`that ends ${name} settles it at once with 201, and the program exits`, async () => {
      const run = await runProgram(program(body));
      assert.deepStrictEqual([run.code, run.signal, run.lines], [0, null, lines], run.err);
    });
  }
});

describe('a logout while sends wait for their answers', () => {
  let server;
  let dir;

  before(async () => {
    server = await startChatServer();
    dir = tempDir('kxnlogout-sends-');
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // The sends go out one after another: the first waits for its held answer, the others are
  // still queued behind it when the logout fails all three.
  it('leaves every send it failed reading failed, in the object and in its row', async () => {
    await server.control('reset');
    const alice = loggedIn(dir, server, 'alice');
    const chat = alice.getChatManager();
    await server.control('ack', { action: 'hold' });
    const reports = [];
    const messages = ['one', 'two', 'three'].map((text) => {
      const message = textMessage('alice', 'bob', text);
      const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
      callback.onSuccess = () => reports.push([text, 0]);
      callback.onFail = (error) => reports.push([text, error.errorCode]);
      message.setCallback(callback);
      return message;
    });
    const twins = messages.map((message) => chat.sendMessageAsync(message).then(() => 0, (error) => error.code));
    await server.control('wait', { kind: 'frame', exchange: 'upload', ns: 'CHAT' });
    alice.logout();
    assert.deepStrictEqual(await Promise.all(twins), [201, 201, 201]);
    await waitFor(() => reports.length === 3, 'the callbacks');
    assert.deepStrictEqual(reports, [['one', 201], ['two', 201], ['three', 201]]);
    // The send worker takes its queue in order: once a send of the next login has its answer,
    // the queued runs of the ended login have had their turn.
    assert.strictEqual(alice.loginWithToken('alice', 'tok-alice').errorCode, 0);
    try {
      await alice.getChatManager().sendMessageAsync(textMessage('alice', 'bob', 'next login'));
    } finally {
      alice.logout();
    }
    assert.deepStrictEqual(messages.map((message) => message.status()), [3, 3, 3]);
    const ids = messages.map((message) => `'${message.msgId()}'`).join(',');
    assert.strictEqual(sql(storeIn(alice.work), `SELECT status FROM message WHERE msgid IN (${ids}) ORDER BY msgid`),
      '3\n3\n3');
  });
});

// Every REST call of a login, and the log upload and a history fetch, with their answers held:
// each logout form ends them all at once, each twin settles once (201, the log upload resolving
// as after any upload), and the program exits. The program prints each outcome as it comes.
describe('a logout while REST calls wait for their answers', () => {
  const world = fileServicesHooks('kxnlogout-rest-');
  beforeEach(async () => {
    await world.service.control('muc-model', { chatControl: `http://127.0.0.1:${world.server.ports.control}` });
  });

  // Each row: the twin's name, its call, the code it settles with.
  const calls = [
    ['fetchAllMyGroupsAsync', 'groups.fetchAllMyGroupsAsync()', 201],
    ['fetchAllMyGroupsWithPageAsync', 'groups.fetchAllMyGroupsWithPageAsync(1, 20)', 201],
    ['fetchGroupMembersAsync', 'groups.fetchGroupMembersAsync(id, \'\', 20)', 201],
    ['fetchGroupSharedFilesAsync', 'groups.fetchGroupSharedFilesAsync(id, 1, 20)', 201],
    ['fetchGroupAnnouncementAsync', 'groups.fetchGroupAnnouncementAsync(id)', 201],
    ['fetchChatroomsWithPageAsync', 'rooms.fetchChatroomsWithPageAsync(1, 20)', 201],
    ['fetchAllChatroomsAsync', 'rooms.fetchAllChatroomsAsync()', 201],
    ['getContactsFromServerAsync', 'contacts.getContactsFromServerAsync()', 201],
    ['getBlackListFromServerAsync', 'contacts.getBlackListFromServerAsync()', 201],
    ['uploadLogAsync', 'chat.uploadLogAsync()', 0],
  ];
  const logouts = [
    ['logout()', 'client.logout();'],
    ['logoutAsync()', 'client.logoutAsync();'],
    ['a forced logout', `await serverControl('push', { command: 'SYNC', record: { metas: [
      { id: '7003', ns: 'STATISTIC', body: { operation: 'USER_LOGIN_ANOTHER_DEVICE' } }] } });`],
  ];
  const program = (logout) => `
    const k = require(${JSON.stringify(ROOT)});
    const fs = require('node:fs');
    const path = require('node:path');
    const { loggedIn } = require(${JSON.stringify(path.join(__dirname, 'support', 'chat'))});
    const SERVICE = ${JSON.stringify(world.service.url)};
    const SERVER = 'http://127.0.0.1:${world.server.ports.control}';
    const server = { ports: { virlo: ${world.server.ports.virlo} } };
    const work = fs.mkdtempSync(path.join(${JSON.stringify(world.dir)}, 'p'));
    const client = loggedIn(work, server, 'carol', { restServer: SERVICE });
    const post = (base, route, request) =>
      fetch(base + '/__control/' + route, { method: 'POST', body: JSON.stringify(request) }).then((r) => r.json());
    const control = (route, request) => post(SERVICE, route, request);
    const serverControl = (route, request) => post(SERVER, route, request);
    let loggedOutAt = 0;
    const heardOf = (what, code) => {
      const ms = Date.now() - loggedOutAt;
      console.log(what + ' ' + code + (ms < ${LIMIT_MS} ? ' in time' : ' after ' + ms + ' ms'));
    };
    (async () => {
      const groups = client.getGroupManager();
      const rooms = client.getChatroomManager();
      const contacts = client.getContactManager();
      const chat = client.getChatManager();
      const error = new k.KXError();
      const id = groups.createGroup('team', '', '', new k.KXMucSetting(1, 50, false), [], error).groupId();
      if (error.errorCode !== 0) throw new Error('group: ' + error.errorCode);
      await control('next', { hold: true, times: -1 });
      await serverControl('roam', { action: 'drop' });
      const twins = {
        ${calls.map(([name, call]) => `${name}: () => ${call},`).join('\n        ')}
        fetchHistoryMessagesAsync: () => chat.fetchHistoryMessagesAsync('bob', 0),
      };
      for (const [name, twin] of Object.entries(twins)) {
        twin().then(() => heardOf(name, 0), (error) => heardOf(name, error.code));
      }
      for (;;) {
        const recorded = await (await fetch(SERVICE + '/__control/requests')).json();
        if (recorded.length >= ${calls.length}) break;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      await serverControl('wait', { kind: 'frame', exchange: 'roam' });
      loggedOutAt = Date.now();
      ${logout}
    })().catch((error) => {
      console.log('error ' + error.stack);
      process.exitCode = 1;
      client.logout();
    });`;
  const expected = [...calls.map(([name, , code]) => `${name} ${code} in time`), 'fetchHistoryMessagesAsync 201 in time']
    .sort();
  for (const [name, logout] of logouts) {
    it(`${name} settles each of them once at once, and the program exits`, async () => {
      const run = await runProgram(program(logout));
      assert.deepStrictEqual([run.code, run.signal, [...run.lines].sort()], [0, null, expected], run.err);
    });
  }
});
