'use strict';
// What keeps a program running: a logged-in client from its login until its logout, as a
// connected socket does, unless unref'd; a send's and a download's report still to come, even
// when unref'd. Each program runs in a child process of its own, the loopback services in others,
// so nothing of the test's process keeps the program's event loop running.
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const kalvexo = require('../..');
const { startChatServer, control } = require('./support/loopback');
const { waitFor, tempDir, loggedIn, textMessage } = require('./support/chat');
const { runProgram } = require('./support/program');
const { fileServicesHooks } = require('./support/services');

const ROOT = path.join(__dirname, '..', '..');

describe('a program with a client', () => {
  const world = fileServicesHooks('kxnloop-');
  let alice;

  // The program's start: `client` logged in as user, `chat` its chat manager, `k` the module.
  const program = (user, body) => `
    const k = require(${JSON.stringify(ROOT)});
    const { loggedIn, tempDir } = require(${JSON.stringify(path.join(__dirname, 'support', 'chat'))});
    let client = loggedIn(tempDir('kxnloop-child-'), { ports: { virlo: ${world.server.ports.virlo} } }, ${JSON.stringify(user)},
      { restServer: ${JSON.stringify(world.service.url)} });
    let chat = client.getChatManager();
    const callbackLogging = (done) => {
      const callback = new k.KXCallback(new k.KXCallbackObserverHandle());
      callback.onSuccess = () => { console.log('success'); done(); };
      callback.onFail = (error) => { console.log('fail ' + error.errorCode); done(); };
      return callback;
    };
    const named = (name) => {
      const callback = new k.KXCallback(new k.KXCallbackObserverHandle());
      callback.onSuccess = () => console.log(name + ' success');
      callback.onFail = (error) => console.log(name + ' fail ' + error.errorCode);
      return callback;
    };
    ${body}`;

  // A send awaited through its callback or its Promise; the program logs out after it, or lets
  // go of its client at once (unref()) and still hears the report before it ends.
  const sends = [
    ['awaits the callback, then logs out', `
      const message = k.createSendMessage('carol', 'dave', new k.KXTextMessageBody('hello'), 0);
      message.setCallback(callbackLogging(() => client.logout()));
      chat.sendMessage(message);
      console.log('queued');`],
    ['awaits sendMessageAsync, then logs out', `
      const message = k.createSendMessage('carol', 'dave', new k.KXTextMessageBody('hello'), 0);
      chat.sendMessageAsync(message).then((sent) => {
        console.log(sent === message ? 'success' : 'another message');
        client.logout();
      }, (error) => console.log('fail ' + error.code));
      console.log('queued');`],
    ['lets go of its client at once: the pending send keeps it', `
      const message = k.createSendMessage('carol', 'dave', new k.KXTextMessageBody('hello'), 0);
      message.setCallback(callbackLogging(() => {}));
      chat.sendMessage(message);
      if (client.unref() !== client) throw new Error('unref() answers the client');
      console.log('queued');`],
    ['sends it again while it is under way, then lets go: the second send, dropped, holds nothing', `
      const message = k.createSendMessage('carol', 'dave', new k.KXTextMessageBody('hello'), 0);
      message.setCallback(callbackLogging(() => {}));
      chat.sendMessage(message);
      chat.sendMessage(message);
      client.unref();
      console.log('queued');`],
    ['lets go at once, its callback throwing: the report counts all the same', `
      process.on('uncaughtException', (error) => console.log('caught ' + error.message));
      const message = k.createSendMessage('carol', 'dave', new k.KXTextMessageBody('hello'), 0);
      message.setCallback(callbackLogging(() => { throw new Error('boom'); }));
      chat.sendMessage(message);
      client.unref();
      console.log('queued');`, ['queued', 'success', 'caught boom']],
  ];
  for (const [name, body, lines = ['queued', 'success']] of sends) {
    it(`that sends ${name}: its lines come after the report, and it exits 0`, async () => {
      const run = await runProgram(program('carol', body));
      // The success comes once the server acknowledged the text.
      assert.deepStrictEqual([run.code, run.signal, run.lines], [0, null, lines], run.err);
    });
  }

  // A bot: stays while logged in, until the message it waits for has come and it logged out;
  // unref() then ref() leaves it as it was.
  for (const [name, before] of [['as made', ''], ['after unref().ref()', 'if (client.unref().ref() !== client) throw new Error("ref");']]) {
    it(`that listens (${name}) stays until a message comes and it logs out`, async () => {
      alice = loggedIn(world.dir, world.server, 'alice');
      const bot = program('bot', `
        ${before}
        const listener = new k.KXChatManagerListener();
        listener.onReceiveMessages = (messages) => {
          console.log('got ' + messages.map((m) => m.bodies()[0].text()).join());
          client.logout();
        };
        chat.addListener(listener);
        console.log('listening');`);
      let sent = null;
      const run = await runProgram(bot, { onLine: (line) => {
        if (line === 'listening') sent = alice.getChatManager().sendMessageAsync(textMessage('alice', 'bot', 'ping'));
      } });
      alice.logout();
      assert.deepStrictEqual([run.code, run.signal, run.lines], [0, null, ['listening', 'got ping']], run.err);
      assert.ok(sent, 'the message was sent');
      await sent;
    });
  }

  // A logged-in program ends by its end once nothing holds it: unref'd, collected, logged out.
  const ends = [
    ['after unref()', 'if (client.unref() !== client) throw new Error("unref");', []],
    // Its manager holds it as long as the manager lives; the collector runs until it is gone.
    ['once its client was collected', `
      const registry = new FinalizationRegistry(() => { clearInterval(collecting); console.log('collected'); });
      registry.register(client, 'client');
      client = null;
      chat = null;
      const collecting = setInterval(() => global.gc(), 20);`, ['collected']],
    ['after its logout', 'client.logout();', []],
  ];
  for (const [name, body, after] of ends) {
    it(`that is logged in ends by its end ${name}`, async () => {
      const run = await runProgram(program('erin', `${body} console.log('end');`));
      assert.deepStrictEqual([run.code, run.signal, run.lines], [0, null, ['end', ...after]], run.err);
    });
  }

  // A shared file's download reports after its synchronous call returned: the report still comes
  // once the program has let go of its client.
  it('that lets go of its client after a shared file\'s download hears its report first', async () => {
    await world.service.control('muc-model', { chatControl: `http://127.0.0.1:${world.server.ports.control}` });
    const run = await runProgram(program('carol', `
      const fs = require('node:fs');
      const path = require('node:path');
      const folder = tempDir('kxnloop-files-');
      const source = path.join(folder, 'shared.bin');
      fs.writeFileSync(source, Buffer.alloc(100000, 3));
      const groups = client.getGroupManager();
      const error = new k.KXError();
      const check = (what) => { if (error.errorCode !== 0) throw new Error(what + ': ' + error.errorCode); };
      const group = groups.createGroup('team', '', '', new k.KXMucSetting(1, 50, false), [], error);
      check('group');
      const file = groups.uploadGroupSharedFile(group.groupId(), source, callbackLogging(() => {}), error);
      check('upload');
      groups.downloadGroupSharedFile(group.groupId(), path.join(folder, 'copy.bin'), file.fileId(), callbackLogging(() => {}), error);
      check('download');
      client.unref();
      console.log('returned');`));
    assert.deepStrictEqual([run.code, run.signal, run.lines], [0, null, ['returned', 'success']], run.err);
  });

  // Alice, logged in, sends `to` a file message of size bytes of fill, named name; resolves once
  // it is uploaded and sent.
  const aliceSendsFile = async (to, name, size, fill) => {
    alice = loggedIn(world.dir, world.server, 'alice', { restServer: world.service.url });
    const local = path.join(world.dir, name);
    fs.writeFileSync(local, Buffer.alloc(size, fill));
    const uploaded = kalvexo.createSendMessage('alice', to, new kalvexo.KXFileMessageBody(local), 0);
    await alice.getChatManager().sendMessageAsync(uploaded);
    return uploaded;
  };

  it('that lets go of its client while a download is pending ends after the download reported', async () => {
    // Uploaded to another user first, so frank gets the file only when he listens.
    const uploaded = await aliceSendsFile('gina', 'download.bin', 50000, 7);
    // The download's answer comes late, so the program has let go of its client long before.
    await world.service.control('next', { method: 'GET', path: '/org/app/chatfiles', delayMs: 500 });
    const receiver = program('frank', `
      const listener = new k.KXChatManagerListener();
      listener.onReceiveMessages = (messages) => {
        const received = messages[0];
        received.setCallback(callbackLogging(() => console.log(require('fs').statSync(received.bodies()[0].localPath()).size)));
        chat.downloadMessageAttachments(received);
        client.unref();
        console.log('downloading');
      };
      chat.addListener(listener);
      console.log('listening');`);
    let forwarded = null;
    const run = await runProgram(receiver, { onLine: (line) => {
      if (line !== 'listening') return;
      const message = kalvexo.createSendMessage('alice', 'frank', uploaded.bodies()[0], 0);
      forwarded = alice.getChatManager().sendMessageAsync(message);
    } });
    alice.logout();
    assert.deepStrictEqual([run.code, run.signal, run.lines], [0, null, ['listening', 'downloading', 'success', '50000']], run.err);
    await forwarded;
  });

  // Reports of a download asked for at or after a logout: none yet, at most the logout's failure.
  const downloadReports = (lines, prefix) => {
    const reports = lines.filter((line) => line.startsWith(prefix));
    assert.ok(reports.length === 0 || (reports.length === 1 && reports[0] === `${prefix}fail 201`), reports.join());
    return lines.filter((line) => !line.startsWith(prefix));
  };

  // The server ends the login (another device logged in): the program never logs out, yet the
  // login's hold goes, the sends it held report their failure and the download it held ends.
  it('that the server logs out ends once its sends reported, its download held too', async () => {
    // Stored for frank, who is not logged in yet: he gets it at his login.
    const uploaded = await aliceSendsFile('frank', 'kicked.bin', 20000, 5);
    alice.logout();
    const file = new URL(uploaded.bodies()[0].remotePath()).pathname;
    await world.service.control('next', { method: 'GET', path: file, hold: true });
    await world.server.control('ack', { action: 'hold', times: 2 });
    // The stored message may come in before the listener is added: then the conversation has it.
    const receiver = program('frank', `
      let handled = false;
      const handle = (received) => {
        if (handled) return;
        handled = true;
        received.setCallback(named('download'));
        chat.downloadMessageAttachments(received);
        for (const text of ['one', 'two']) {
          const message = k.createSendMessage('frank', 'alice', new k.KXTextMessageBody(text), 0);
          message.setCallback(named(text));
          chat.sendMessage(message);
        }
        console.log('waiting');
      };
      const listener = new k.KXChatManagerListener();
      listener.onReceiveMessages = (messages) => handle(messages[0]);
      chat.addListener(listener);
      const conversation = chat.conversationWithType('alice', 0, false);
      const held = conversation && conversation.latestMessage();
      if (held && held.msgId()) handle(held);`);
    const servicePort = world.service.ports.listeners.find((listener) => listener.name === 'main').port;
    const fetched = async () => (await control(servicePort, 'requests', undefined, { method: 'GET' }))
      .some((request) => request.method === 'GET' && request.url === file);
    let kicked = null;
    const run = await runProgram(receiver, { onLine: (line) => {
      if (line !== 'waiting') return;
      kicked = (async () => {
        // The first send waits for its answer (the second behind it) and the download for its
        // file, then the kick comes.
        await world.server.control('wait', { kind: 'frame', exchange: 'upload', count: 2, timeoutMs: 10000 });
        const deadline = Date.now() + 10000;
        while (!(await fetched())) {
          if (Date.now() > deadline) throw new Error('the download did not start');
          await new Promise((resolve) => setTimeout(resolve, 10));
        }
        await world.server.control('push', { command: 'SYNC', record: { metas: [
          { id: '7003', ns: 'STATISTIC', body: { operation: 'USER_LOGIN_ANOTHER_DEVICE' } }] } });
      })();
    } });
    await world.service.control('release');
    assert.ok(kicked, `the program reached its wait: ${run.lines} ${run.err}`);
    await kicked;
    const sends = downloadReports(run.lines, 'download ');
    assert.deepStrictEqual([run.code, run.signal, sends.slice(0, 1), sends.slice(1).sort()],
      [0, null, ['waiting'], ['one fail 201', 'two fail 201']], run.err);
  });

  // A download asked for while logged out starts nothing that reports: the program ends.
  const loggedOut = [
    ['after its logout', () => 'client.logout();'],
    ['before any login', () => `
      client.logout();
      client = require(${JSON.stringify(path.join(__dirname, 'support', 'chat'))}).newClient(tempDir('kxnloop-new-'),
        { chatPort: ${world.server.ports.virlo}, restServer: ${JSON.stringify(world.service.url)} });
      chat = client.getChatManager();`],
  ];
  for (const [when, start] of loggedOut) {
    for (const kind of ['Attachments', 'Thumbnail']) {
      it(`that asks for a message's ${kind.toLowerCase()} ${when} ends`, async () => {
        const run = await runProgram(program('erin', `
          ${start()}
          const body = new k.KXImageMessageBody(require('node:path').join(tempDir('kxnloop-out-'), 'a.jpg'), '');
          body.setRemotePath(${JSON.stringify(world.service.url)} + '/org/app/chatfiles/none');
          body.setThumbnailRemotePath(${JSON.stringify(world.service.url)} + '/org/app/chatfiles/thumb');
          const message = k.createSendMessage('dave', 'erin', body, 0);
          message.setCallback(named('download'));
          chat.downloadMessage${kind}(message);
          console.log('asked');`));
        const rest = downloadReports(run.lines, 'download ');
        assert.deepStrictEqual([run.code, run.signal, rest], [0, null, ['asked']], run.err);
      });
    }
  }

  // Two sends sharing one callback, their outcomes the other way round: a file, whose upload the
  // service holds and then refuses, and a text sent after it, answered at once. Each Promise
  // settles by its own send's outcome, the callback hears both, and nothing holds the program
  // afterwards.
  it('that shares one callback between two sends settles each by its own outcome and ends', async () => {
    await world.service.control('next', { method: 'POST', path: '/org/app/chatfiles', hold: true, status: 413 });
    let released = null;
    const run = await runProgram(program('carol', `
      const fs = require('node:fs');
      const local = require('node:path').join(tempDir('kxnloop-shared-'), 'late.bin');
      fs.writeFileSync(local, Buffer.alloc(1000, 1));
      const callback = callbackLogging(() => {});
      const bodies = { late: new k.KXFileMessageBody(local), soon: new k.KXTextMessageBody('soon') };
      for (const [name, body] of Object.entries(bodies)) {
        const message = k.createSendMessage('carol', 'dave', body, 0);
        message.setCallback(callback);
        chat.sendMessageAsync(message).then(
          (sent) => console.log(name + ' resolved' + (sent === message ? '' : ' with another message')),
          (error) => console.log(name + ' rejected ' + error.code));
      }
      client.unref();
      console.log('queued');`), { onLine: (line) => {
      // The text's report is in: the file's upload may fail now.
      if (line === 'success') released = world.service.control('release');
    } });
    assert.ok(released, `the text was answered: ${run.lines} ${run.err}`);
    await released;
    const failure = run.lines.find((line) => line.startsWith('fail '));
    assert.ok(failure, run.lines.join());
    const code = failure.slice('fail '.length);
    assert.notStrictEqual(code, '0');
    assert.deepStrictEqual([run.code, run.signal, run.lines],
      [0, null, ['queued', 'success', 'soon resolved', failure, `late rejected ${code}`]], run.err);
  });

  // One callback on two file messages: a's download held by the service, then a logout, then b's
  // download asked for (logged out: it reports 201 at once, with nothing expected of it). b's
  // report is b's: a's hold stays until a's own 201, so the program hears both.
  it('that shares one callback between a held download and one asked for after its logout hears both', async () => {
    const ids = [];
    let held = null;
    for (const name of ['a', 'b']) {
      const uploaded = await aliceSendsFile('erin', `shared-${name}.bin`, 20000, 3);
      alice.logout();
      ids.push(uploaded.msgId());
      if (!held) held = new URL(uploaded.bodies()[0].remotePath()).pathname;
    }
    await world.service.control('next', { method: 'GET', path: held, hold: true });
    const servicePort = world.service.ports.listeners.find((listener) => listener.name === 'main').port;
    const run = await runProgram(program('erin', `
      const { control } = require(${JSON.stringify(path.join(__dirname, 'support', 'loopback'))});
      const sleep = () => new Promise((resolve) => setTimeout(resolve, 10));
      (async () => {
        // The two messages come with the login.
        const stored = (id) => {
          const conversation = chat.conversationWithType('alice', 0, false);
          const message = conversation && conversation.loadMessage(id);
          return message && message.msgId() ? message : null;
        };
        while (!stored(${JSON.stringify(ids[0])}) || !stored(${JSON.stringify(ids[1])})) await sleep();
        const [a, b] = [stored(${JSON.stringify(ids[0])}), stored(${JSON.stringify(ids[1])})];
        const callback = named('download');
        a.setCallback(callback);
        b.setCallback(callback);
        chat.downloadMessageAttachments(a);
        const asked = async () => (await control(${servicePort}, 'requests', undefined, { method: 'GET' }))
          .some((request) => request.method === 'GET' && request.url === ${JSON.stringify(held)});
        while (!(await asked())) await sleep();
        client.logout();
        chat.downloadMessageAttachments(b);
        console.log('asked');
      })();`));
    await world.service.control('release');
    assert.deepStrictEqual([run.code, run.signal, run.lines],
      [0, null, ['asked', 'download fail 201', 'download fail 201']], run.err);
  });

  // One callback shared by many sends keeps nothing of the settled ones: once they are let go it
  // is collected; and a message sent again with it settles its second Promise and ends its second
  // hold (the client is unref'd, so only the sends hold the program).
  it('that shares one callback between many sends keeps nothing of them and sends one again', async () => {
    const run = await runProgram(program('carol', `
      client.unref();
      const registry = new FinalizationRegistry((name) => console.log('collected ' + name));
      const collect = async () => {
        for (let i = 0; i < 20; i += 1) { global.gc(); await new Promise((resolve) => setTimeout(resolve, 10)); }
      };
      // Apart from the awaiting function, whose suspended frame could keep the last objects it made.
      const sendAll = () => {
        const callback = new k.KXCallback(new k.KXCallbackObserverHandle());
        registry.register(callback, 'callback');
        const messages = [];
        for (let i = 0; i < 20; i += 1) {
          const message = k.createSendMessage('carol', 'dave', new k.KXTextMessageBody('many ' + i), 0);
          message.setCallback(callback);
          messages.push(message);
        }
        return Promise.all(messages.map((message) => chat.sendMessageAsync(message)))
          .then(() => chat.sendMessageAsync(messages[0]))
          .then((sent) => console.log(sent === messages[0] ? 'sent again' : 'another message'));
      };
      (async () => {
        await sendAll();
        await collect();
      })();`));
    assert.deepStrictEqual([run.code, run.signal, run.lines], [0, null, ['sent again', 'collected callback']], run.err);
  });

  // A callback whose function names its message (the natural way to write it): while its send is
  // pending the callback stays, even with nothing of the program holding it; once every send has
  // reported and the program let go, the messages and the callbacks are collected.
  it('that sends with callbacks naming their messages lets them all be collected once reported', async () => {
    const count = 200;
    const run = await runProgram(program('carol', `
      const finalized = { message: 0, callback: 0 };
      const registry = new FinalizationRegistry((kind) => { finalized[kind] += 1; });
      let reported = 0;
      const collect = async () => {
        for (let i = 0; i < 8; i += 1) { global.gc(); await new Promise((resolve) => setTimeout(resolve, 10)); }
      };
      // Apart from the awaiting function, whose suspended frame could keep the last objects it made.
      const sendAll = () => {
        for (let i = 0; i < ${count}; i += 1) {
          const message = k.createSendMessage('carol', 'dave', new k.KXTextMessageBody('named ' + i), 0);
          const callback = new k.KXCallback(new k.KXCallbackObserverHandle());
          callback.onSuccess = () => { if (message.msgId()) reported += 1; };
          message.setCallback(callback);
          registry.register(message, 'message');
          registry.register(callback, 'callback');
          chat.sendMessage(message);
        }
      };
      (async () => {
        sendAll();
        // Nothing of the program holds them while they are pending.
        await collect();
        const deadline = Date.now() + 10000;
        while (reported < ${count} && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 10));
        console.log('reported ' + reported);
        while ((finalized.message < ${count} || finalized.callback < ${count}) && Date.now() < deadline) await collect();
        console.log('finalized ' + finalized.message + ' ' + finalized.callback);
        client.logout();
      })();`));
    assert.deepStrictEqual([run.code, run.signal, run.lines], [0, null, [`reported ${count}`, `finalized ${count} ${count}`]], run.err);
  });
});

describe('sendMessageAsync', () => {
  let server;
  let dir;
  let alice;

  before(async () => {
    server = await startChatServer();
    dir = tempDir('kxnloop-async-');
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await server.control('reset');
    alice = loggedIn(dir, server, 'alice');
  });

  it('resolves with the message once the server has it, and the callback set on it runs too', async () => {
    const message = textMessage('alice', 'bob', 'hi');
    const reports = [];
    const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
    callback.onSuccess = () => reports.push('success');
    message.setCallback(callback);
    const chat = alice.getChatManager();
    const first = chat.sendMessageAsync(message);
    // A second send of the same message while the first is under way waits for that one.
    const second = chat.sendMessageAsync(message);
    assert.strictEqual(await first, message);
    assert.strictEqual(await second, message);
    assert.deepStrictEqual(reports, ['success']);
    assert.strictEqual(message.callback(), callback);
    assert.strictEqual(message.status(), 2);
    alice.logout();
  });

  it('rejects with the engine error when the send fails; the listeners still see a message without a callback', async () => {
    const chat = alice.getChatManager();
    const statuses = [];
    const listener = new kalvexo.KXChatManagerListener();
    listener.onMessageStatusChanged = (m, error) => statuses.push([m.msgId(), error.errorCode]);
    chat.addListener(listener);
    alice.logout();
    const message = textMessage('alice', 'bob', 'too late');
    await assert.rejects(chat.sendMessageAsync(message), (error) => {
      assert.strictEqual(error.code, 201);
      assert.strictEqual(error.kxError.errorCode, 201);
      return true;
    });
    assert.strictEqual(message.callback(), undefined);
    await waitFor(() => statuses.length === 1, 'the status event');
    assert.deepStrictEqual(statuses, [[message.msgId(), 201]]);
  });

  it('throws a TypeError for what is not a message to send', () => {
    const chat = alice.getChatManager();
    assert.throws(() => chat.sendMessageAsync(), TypeError);
    assert.throws(() => chat.sendMessageAsync('hi'), TypeError);
    assert.throws(() => chat.sendMessageAsync(kalvexo.createSendMessage()), TypeError);
    alice.logout();
  });
});
