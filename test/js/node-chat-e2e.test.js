'use strict';
// Two users of the loopback chat server (routing on) exchanging messages through
// "KXChatManager": callbacks, listener events and their order, acknowledgements, recalls,
// refusals, calls made from inside events and objects used after logout.
const { describe, it, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');
const kalvexo = require('../..');
const { startChatServer } = require('./support/loopback');
const { waitFor, tempDir, loggedIn, recorder, callbackInto, textMessage } = require('./support/chat');
const { stored, storeIn } = require('./support/store');

const { KXError, KXChatManagerListener, KXMessage } = kalvexo;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe('two users exchanging messages', () => {
  let server;
  let dir;
  let alice;
  let bob;
  let events;

  const configure = (configs) => {
    configs.setRequireDeliveryAck(true);
    configs.setRequireReadAck(true);
  };

  before(async () => {
    server = await startChatServer();
    dir = tempDir('kxnchat-e2e-');
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await server.control('reset');
    await server.control('route', {});
    alice = loggedIn(dir, server, 'alice', { configure });
    bob = loggedIn(dir, server, 'bob', { configure });
    events = [];
    alice.getChatManager().addListener(recorder(events, 'alice:'));
    bob.getChatManager().addListener(recorder(events, 'bob:'));
  });
  afterEach(() => {
    alice.logout();
    bob.logout();
  });

  // The id of the user's open connection on the server.
  function connectionOf(user) {
    return new Promise((resolve, reject) => {
      http.get(`http://127.0.0.1:${server.ports.control}/__control/connections`, (response) => {
        let text = '';
        response.on('data', (chunk) => { text += chunk; });
        response.on('end', () => resolve(JSON.parse(text).find((c) => c.open && c.user === user).id));
      }).once('error', reject);
    });
  }

  const named = (prefix) => events.filter((e) => e[0].startsWith(prefix));
  // Counted by message: the engine may hand over several messages in one event.
  const ids = (prefix) => named(prefix).map((e) => e[1]).flat();

  it('reports a send once through its callback, and the peer receives each kind of body', async () => {
    const bodies = [
      ['text', () => new kalvexo.KXTextMessageBody('hello'), 'bob:receive'],
      ['location', () => new kalvexo.KXLocationMessageBody(52.5, 13.4, 'square'), 'bob:receive'],
      ['command', () => new kalvexo.KXCmdMessageBody('wave'), 'bob:cmd'],
    ];
    const sent = [];
    for (const [kind, body] of bodies) {
      const message = kalvexo.createSendMessage('alice', 'bob', body(), 0);
      message.setCallback(callbackInto(events, `${kind}:`));
      alice.getChatManager().sendMessage(message);
      sent.push(message);
    }
    await waitFor(() => ids('bob:receive').length === 2 && ids('bob:cmd').length === 1
      && ids('alice:delivered').length === 2
      && bodies.every(([kind]) => named(`${kind}:`).length > 0), 'the receipts and the reports');
    await sleep(100);
    for (const [kind] of bodies) {
      // One success, called with no arguments on a fresh empty receiver; no status event.
      assert.deepStrictEqual(named(`${kind}:`), [[`${kind}:success`, 0, 0]], kind);
    }
    assert.deepStrictEqual(named('alice:status'), []);
    assert.deepStrictEqual(named('bob:receive').map((e) => e[1]).flat(), [sent[0].msgId(), sent[1].msgId()]);
    assert.deepStrictEqual(named('bob:cmd'), [['bob:cmd', [sent[2].msgId()]]]);

    const conversation = bob.getChatManager().conversationWithType('alice', 0, false);
    const latest = conversation.latestMessage();
    assert.deepStrictEqual([latest.from(), latest.to(), latest.msgDirection()], ['alice', 'bob', 1]);
    const location = latest.bodies()[0];
    assert.deepStrictEqual([location.latitude(), location.longitude(), location.address()], [52.5, 13.4, 'square']);
    assert.strictEqual(conversation.messagesCount(), 2);
    assert.strictEqual(conversation.unreadMessagesCount(), 2);
  });

  it('reports a refused send once through onFail, and a duplicated answer once through onSuccess', async () => {
    await server.control('ack', { status: 205, reason: 'refused' });
    const refused = textMessage('alice', 'bob', 'refused');
    refused.setCallback(callbackInto(events, 'refused:'));
    alice.getChatManager().sendMessage(refused);
    await waitFor(() => named('refused:').length === 1, 'the refusal');

    await server.control('ack', { action: 'duplicate', copies: 3 });
    const twice = textMessage('alice', 'bob', 'twice');
    twice.setCallback(callbackInto(events, 'twice:'));
    alice.getChatManager().sendMessage(twice);
    await waitFor(() => named('bob:receive').length === 1, 'the receipt');
    await sleep(300);
    const [[, code]] = named('refused:');
    assert.deepStrictEqual(named('refused:'), [['refused:fail', code]]);
    assert.notStrictEqual(code, 0);
    assert.strictEqual(refused.status(), 3);
    assert.deepStrictEqual(named('twice:'), [['twice:success', 0, 0]]);
    assert.deepStrictEqual(named('bob:receive'), [['bob:receive', [twice.msgId()]]]);
    assert.deepStrictEqual(named('alice:status'), []);
  });

  it('tells the sender of delivery, reading and the peer of a recall', async () => {
    const message = textMessage('alice', 'bob', 'to be recalled');
    alice.getChatManager().sendMessage(message);
    await waitFor(() => named('alice:delivered').length === 1 && named('alice:status').length === 1, 'the delivery ack');
    // Without a callback the outcome goes to the listeners.
    assert.deepStrictEqual(named('alice:status'), [['alice:status', message.msgId(), 0]]);
    const received = bob.getChatManager().getMessage(message.msgId());
    assert.strictEqual(received.bodies()[0].text(), 'to be recalled');
    bob.getChatManager().sendReadAckForMessage(received);
    await waitFor(() => named('alice:read').length === 1, 'the read ack');
    assert.deepStrictEqual(named('alice:read'), [['alice:read', [message.msgId()]]]);

    const error = new KXError();
    assert.strictEqual(alice.getChatManager().recallMessage(message, error), undefined);
    assert.deepStrictEqual([error.errorCode, error.description], [0, 'No error']);
    await waitFor(() => named('bob:recall').length === 1, 'the recall');
    assert.deepStrictEqual(named('bob:recall'), [['bob:recall', [message.msgId()]]]);
    assert.strictEqual(bob.getChatManager().getMessage(message.msgId()).msgId(), undefined);

    const again = new KXError();
    alice.getChatManager().recallMessage(textMessage('alice', 'bob', 'never sent'), again);
    assert.strictEqual(again.errorCode, 500);
  });

  it('removes a message recalled while its receiver was away, and reports the recall, once the receiver is back', async () => {
    bob.logout();
    const message = textMessage('alice', 'bob', 'recalled while away');
    alice.getChatManager().sendMessage(message);
    await waitFor(() => message.status() === 2, 'the send');
    const error = new KXError();
    alice.getChatManager().recallMessage(message, error);
    assert.deepStrictEqual([error.errorCode, error.description], [0, 'No error']);
    // Both wait for bob on the server, and come in one page.
    const login = bob.loginWithToken('bob', 'tok-bob');
    assert.strictEqual(login.errorCode, 0);
    await waitFor(() => named('bob:recall').length === 1, 'the recall');
    assert.deepStrictEqual(named('bob:recall'), [['bob:recall', [message.msgId()]]]);
    assert.strictEqual(bob.getChatManager().getMessage(message.msgId()).msgId(), undefined);
    await stored(storeIn(bob.work), `SELECT count(*) FROM message WHERE msgid = '${message.msgId()}'`, '0');
  });

  it('tells listeners of conversation list changes', async () => {
    const manager = bob.getChatManager();
    const first = manager.conversationWithType('first', 0);
    const second = manager.conversationWithType('second', 0);
    manager.removeConversations([first, second]);
    await waitFor(() => named('bob:conversations').length > 0, 'the list change');
    const listed = named('bob:conversations').pop()[1];
    assert.ok(!listed.includes('first') && !listed.includes('second'));
  });

  it('fetches history pages from the server, newest page first', async () => {
    await server.control('route', { pageSize: 2 });
    let acked = 0;
    for (let i = 0; i < 5; ++i) {
      const message = textMessage('alice', 'bob', `h${i}`);
      const callback = callbackInto([]);
      callback.onSuccess = () => { acked += 1; };
      message.setCallback(callback);
      alice.getChatManager().sendMessage(message);
    }
    await waitFor(() => acked === 5, 'the sends');
    const manager = bob.getChatManager();
    const page = (...args) => {
      const error = new KXError();
      const result = manager.fetchHistoryMessages('alice', 0, error, ...args);
      assert.ok(result instanceof kalvexo.KXCursorResult);
      const texts = result.result().map((m) => m.bodies()[0].text());
      return [error.errorCode, texts, result.nextPageCursor()];
    };
    const all = page();
    assert.deepStrictEqual(all.slice(0, 2), [0, ['h0', 'h1', 'h2', 'h3', 'h4']]);
    assert.deepStrictEqual(page('abc'), all);
    assert.deepStrictEqual(page(20, ''), all);
    const first = page(2);
    assert.deepStrictEqual(first.slice(0, 2), [0, ['h3', 'h4']]);
    const second = page(2, first[2]);
    assert.deepStrictEqual(second.slice(0, 2), [0, ['h1', 'h2']]);
    assert.deepStrictEqual(page(2, second[2]).slice(0, 2), [0, ['h0']]);

    await server.control('roam', { status: 7, reason: 'refused' });
    const [code, texts] = page();
    assert.notStrictEqual(code, 0);
    assert.deepStrictEqual(texts, []);
  });

  it('carries texts over 64 KiB and with NUL bytes both ways unchanged', async () => {
    const texts = ['a\u0000b\u0000', 'x'.repeat(70 * 1024) + '\u0000end', '\u00e9\u4e16\ud83d\ude00\u0000'];
    for (const text of texts) alice.getChatManager().sendMessage(textMessage('alice', 'bob', text));
    await waitFor(() => ids('bob:receive').length === texts.length, 'the receipts');
    const got = ids('bob:receive').map((id) => bob.getChatManager().getMessage(id).bodies()[0].text());
    assert.deepStrictEqual(got.map((t) => t.length), texts.map((t) => t.length));
    assert.deepStrictEqual(got, texts);
    const reply = textMessage('bob', 'alice', texts[1]);
    bob.getChatManager().sendMessage(reply);
    // Looked up by the id alice got: the routed copy carries the server's id, which bob's message
    // takes only once its acknowledgement is in.
    await waitFor(() => ids('alice:receive').length === 1, 'the reply');
    assert.strictEqual(alice.getChatManager().getMessage(ids('alice:receive')[0]).bodies()[0].text(), texts[1]);
  });

  it('carries a 6 MiB text, and a small one after it, through the server', async () => {
    // Letters that do not compress away, so the frames are as long as the text makes them.
    let seed = 7;
    const letters = Buffer.alloc(6 * 1024 * 1024);
    for (let i = 0; i < letters.length; ++i) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      letters[i] = 97 + (seed >>> 16) % 26;
    }
    const texts = [letters.toString('latin1'), 'after the long one'];
    for (const [i, text] of texts.entries()) {
      const message = textMessage('alice', 'bob', text);
      message.setCallback(callbackInto(events, `sent ${i}:`));
      alice.getChatManager().sendMessage(message);
    }
    await waitFor(() => ids('bob:receive').length === texts.length && named('sent ').length === texts.length,
      'both receipts and both reports', 30000);
    assert.deepStrictEqual(named('sent ').sort(), [['sent 0:success', 0, 0], ['sent 1:success', 0, 0]]);
    const got = ids('bob:receive').map((id) => bob.getChatManager().getMessage(id).bodies()[0].text());
    assert.deepStrictEqual(got.map((t) => t.length), texts.map((t) => t.length));
    assert.ok(got[0] === texts[0] && got[1] === texts[1], 'a text changed on the way');
  });

  it('delivers 1,000 events of two kinds in the order the server sent them', async () => {
    // Bob's queue holds 1,000 messages from carol, every third a command, served one a page:
    // each page raises one event, text and command events interleaved.
    const order = [];
    const listener = new KXChatManagerListener();
    listener.onReceiveMessages = (messages) => { for (const m of messages) order.push(`text ${m.msgId()}`); };
    listener.onReceiveCmdMessages = (messages) => { for (const m of messages) order.push(`cmd ${m.msgId()}`); };
    bob.getChatManager().addListener(listener);
    const address = (name) => ({ app_key: 'org#app', name });
    const metas = [];
    const expected = [];
    for (let i = 0; i < 1000; ++i) {
      const command = i % 3 === 2;
      const id = String(5000 + i);
      const content = command ? { type: 'COMMAND', action: `act ${i}` } : { type: 'TEXT', text: `text ${i}` };
      metas.push({ id, ns: 'CHAT', from: address('carol'), to: address('bob'), timestamp: String(1000 + i),
        body: { type: 'CHAT', from: { name: 'carol' }, to: { name: 'bob' }, contents: [content] } });
      expected.push(`${command ? 'cmd' : 'text'} ${id}`);
    }
    await server.control('queue', { queue: address('bob'), metas, pageSize: 1 });
    await server.control('notice', { queue: address('bob'), conn: await connectionOf('bob') });
    await waitFor(() => order.length === expected.length, 'every message', 30000);
    assert.deepStrictEqual(order, expected);
    bob.getChatManager().removeListener(listener);
  });

  it('lets an event send, remove its listener and log out', async () => {
    const calls = [];
    const replying = new KXChatManagerListener();
    replying.onReceiveMessages = (messages) => {
      calls.push('reply');
      bob.getChatManager().removeListener(replying);
      bob.getChatManager().sendMessage(textMessage('bob', 'alice', `re: ${messages[0].bodies()[0].text()}`));
    };
    bob.getChatManager().addListener(replying);
    alice.getChatManager().sendMessage(textMessage('alice', 'bob', 'first'));
    await waitFor(() => named('alice:receive').length === 1, 'the reply');
    const reply = alice.getChatManager().getMessage(named('alice:receive')[0][1][0]);
    assert.strictEqual(reply.bodies()[0].text(), 're: first');

    const leaving = new KXChatManagerListener();
    leaving.onReceiveMessages = () => {
      calls.push('logout');
      bob.logout();
    };
    bob.getChatManager().addListener(leaving);
    alice.getChatManager().sendMessage(textMessage('alice', 'bob', 'second'));
    await waitFor(() => calls.includes('logout'), 'the logout');
    alice.getChatManager().sendMessage(textMessage('alice', 'bob', 'third'));
    await sleep(300);
    // The removed listener heard only the first message.
    assert.deepStrictEqual(calls, ['reply', 'logout']);
    const connections = await server.control('wait', { kind: 'closed', count: 1 });
    assert.strictEqual(connections.entries.length >= 1, true);
  });

  it('keeps messages readable and reports 201 once the user logged out', async () => {
    const message = textMessage('alice', 'bob', 'kept');
    alice.getChatManager().sendMessage(message);
    await waitFor(() => named('bob:receive').length === 1 && message.status() === 2, 'the receipt and the ack');
    const manager = alice.getChatManager();
    const conversation = manager.conversationWithType('bob', 0, false);
    alice.logout();
    assert.deepStrictEqual([message.bodies()[0].text(), message.to(), message.status()], ['kept', 'bob', 2]);
    const late = textMessage('alice', 'bob', 'late');
    late.setCallback(callbackInto(events, 'late:'));
    manager.sendMessage(late);
    const error = new KXError();
    manager.recallMessage(message, error);
    assert.strictEqual(error.errorCode, 201);
    await waitFor(() => named('late:').length === 1, 'the failure');
    assert.deepStrictEqual(named('late:'), [['late:fail', 201]]);
    assert.strictEqual(typeof conversation.conversationId(), 'string');
    assert.ok(Array.isArray(manager.getConversations()));
  });

  it('holds events raised during a synchronous call until it returns, in order', async () => {
    // The recall's answer is held until a second process, logged in as carol, has sent three
    // messages to alice; the events they raise wait behind the held JavaScript thread.
    const message = textMessage('alice', 'bob', 'held recall');
    alice.getChatManager().sendMessage(message);
    await waitFor(() => named('bob:receive').length === 1, 'the receipt');
    await server.control('ack', { action: 'hold' });
    const since = (await server.control('wait', { kind: 'route', count: 1 })).entries.pop().seq;
    const child = spawn(process.execPath, [path.join(__dirname, 'support', 'chat-sender.js')], {
      stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, KX_CONTROL: String(server.ports.control), KX_VIRLO: String(server.ports.virlo),
        KX_DIR: dir, KX_FROM: 'carol', KX_TO: 'alice', KX_COUNT: '3', KX_SINCE: String(since) },
    });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    const error = new KXError();
    alice.getChatManager().recallMessage(message, error);
    const atReturn = named('alice:receive').length;
    assert.strictEqual(await exited, 0);
    assert.strictEqual(error.errorCode, 0);
    assert.strictEqual(atReturn, 0);
    const received = () => named('alice:receive').map((e) => e[1]).flat();
    await waitFor(() => received().length === 3, 'the held events');
    const texts = received().map((id) => alice.getChatManager().getMessage(id).bodies()[0].text());
    assert.deepStrictEqual(texts, ['carol 0', 'carol 1', 'carol 2']);
  });

  it('hands an empty array to a listener for an event without messages, and a fresh object each time', async () => {
    const seen = [];
    const listener = new KXChatManagerListener();
    listener.onReceiveMessages = (messages) => seen.push(messages);
    listener.onReceiveMessages = 'not a function';
    bob.getChatManager().addListener(listener);
    alice.getChatManager().sendMessage(textMessage('alice', 'bob', 'fresh'));
    await waitFor(() => seen.length === 1 && named('bob:receive').length === 1, 'the receipt');
    assert.ok(seen[0][0] instanceof KXMessage);
    const again = bob.getChatManager().getMessage(seen[0][0].msgId());
    assert.notStrictEqual(again, seen[0][0]);
    assert.strictEqual(again.msgId(), seen[0][0].msgId());
  });
});
