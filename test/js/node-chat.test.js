'use strict';
// "KXChatManager", "KXConversation" and "KXChatManagerListener": the argument conventions,
// empty objects, the refusals of wrong-class objects and what the local operations leave in
// the user's store (read back with the sqlite3 CLI).
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const kalvexo = require('../..');
const { startChatServer } = require('./support/loopback');
const { tempDir, loggedIn, storePath, textMessage } = require('./support/chat');
const { sql, stored } = require('./support/store');
const { wrongClass } = require('./support/errors');

const { KXChatManager, KXConversation, KXChatManagerListener, KXMessage, KXError } = kalvexo;

function received(from, to, text, id) {
  return kalvexo.createReceiveMessage(from, to, new kalvexo.KXTextMessageBody(text), 0, id);
}

// Every method with arguments that would do something on an attached object.
const managerCalls = [
  ['sendMessage', () => [textMessage('a', 'b', 'x')]],
  ['sendReadAckForMessage', () => [textMessage('a', 'b', 'x')]],
  ['recallMessage', () => [textMessage('a', 'b', 'x'), new KXError()]],
  ['resendMessage', () => [textMessage('a', 'b', 'x')]],
  ['downloadMessageThumbnail', () => [textMessage('a', 'b', 'x')]],
  ['downloadMessageAttachments', () => [textMessage('a', 'b', 'x')]],
  ['removeConversation', () => ['bob', true]],
  ['removeConversations', () => [[], true]],
  ['conversationWithType', () => ['bob', 0, true]],
  ['getConversations', () => []],
  ['loadAllConversationsFromDB', () => []],
  ['addListener', () => [new KXChatManagerListener()]],
  ['removeListener', () => [new KXChatManagerListener()]],
  ['clearListeners', () => []],
  ['setEncryptProvider', () => [{}]],
  ['getEncryptProvider', () => [true]],
  ['insertMessages', () => [[]]],
  ['fetchHistoryMessages', () => ['bob', 0, new KXError(), 20, '']],
  ['getMessage', () => ['1']],
  ['updateParticipant', () => ['a', 'b']],
  ['uploadLog', () => []],
];

const conversationCalls = [
  ['conversationId', []], ['conversationType', []], ['removeMessage', ['1']],
  ['insertMessage', [new KXMessage()]], ['appendMessage', [new KXMessage()]], ['updateMessage', [new KXMessage()]],
  ['clearAllMessages', []], ['markMessageAsRead', ['1', true]], ['markAllMessagesAsRead', [true]],
  ['unreadMessagesCount', []], ['messagesCount', []], ['loadMessage', ['1']], ['latestMessage', []],
  ['latestMessageFromOthers', []], ['loadMoreMessages', [0, '1', 10, 0]], ['extField', []],
  ['setExtField', ['x']], ['lastSyncedMsgId', []],
];

describe('chat classes without an engine object', () => {
  it('answer undefined from every method of a chat manager made by JavaScript', () => {
    const manager = new KXChatManager('ignored');
    assert.strictEqual(managerCalls.length, Object.getOwnPropertyNames(KXChatManager.prototype).filter((n) => !n.endsWith('Async')).length - 1);
    for (const [name, args] of managerCalls) assert.strictEqual(manager[name](...args()), undefined, name);
  });

  it('answer undefined from every method of a conversation made by JavaScript', () => {
    const conversation = new KXConversation();
    for (const [name, args] of conversationCalls) assert.strictEqual(conversation[name](...args), undefined, name);
  });

  it('keep listener functions write-only and ignore other values', () => {
    const listener = new KXChatManagerListener();
    for (const name of ['onReceiveMessages', 'onReceiveCmdMessages', 'onMessageStatusChanged',
      'onMessageAttachmentsStatusChanged', 'onReceiveHasReadAcks', 'onReceiveHasDeliveredAcks',
      'onReceiveRecallMessages', 'onUpdateConversationList']) {
      listener[name] = () => {};
      assert.strictEqual(listener[name], undefined, name);
      listener[name] = 5;
      assert.strictEqual(listener[name], undefined, name);
    }
  });
});

describe('KXChatManager and KXConversation of a logged-in user', () => {
  let server;
  let dir;
  let client;
  let manager;

  before(async () => {
    server = await startChatServer();
    dir = tempDir('kxnchat-');
    client = loggedIn(dir, server, 'alice');
    manager = client.getChatManager();
  });
  after(async () => {
    client.logout();
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('hands out a new object per call over the one engine chat manager', () => {
    const other = client.getChatManager();
    assert.ok(other instanceof KXChatManager);
    assert.notStrictEqual(other, manager);
    other.conversationWithType('shared', 0);
    assert.strictEqual(manager.conversationWithType('shared', 0, false).conversationId(), 'shared');
    manager.removeConversation('shared');
    assert.strictEqual(new KXChatManager().getConversations(), undefined);
  });

  it('answers undefined for missing or wrongly kinded arguments and changes nothing', () => {
    const before = manager.getConversations().length;
    const cases = [
      ['recallMessage', [textMessage('alice', 'bob', 'x')]],
      ['recallMessage', [textMessage('alice', 'bob', 'x'), 'error']],
      ['removeConversation', [5]],
      ['removeConversations', ['bob']],
      ['conversationWithType', ['bob']],
      ['conversationWithType', ['bob', '0']],
      ['conversationWithType', [5, 0]],
      ['insertMessages', [textMessage('alice', 'bob', 'x')]],
      ['fetchHistoryMessages', ['bob', 0]],
      ['fetchHistoryMessages', ['bob', 0, 'error']],
      ['getMessage', [5]],
      ['updateParticipant', ['a']],
      ['updateParticipant', ['a', 5]],
      ['sendMessage', ['message']],
      ['addListener', ['listener']],
      ['getEncryptProvider', []],
    ];
    for (const [name, args] of cases) {
      assert.strictEqual(manager[name](...args), undefined, `${name}(${args.length})`);
    }
    assert.strictEqual(manager.getConversations().length, before);
    manager.setEncryptProvider({});
    assert.strictEqual(manager.getEncryptProvider(true), undefined);
  });

  it('refuses an object of another class with a TypeError before the engine acts', () => {
    const kept = manager.conversationWithType('kept', 0);
    const message = received('bob', 'alice', 'refused', 'typed-1');
    const cases = [
      ['sendMessage', [new KXError()], 'KXMessage'],
      ['recallMessage', [message, {}], 'KXError'],
      ['recallMessage', [kept, new KXError()], 'KXMessage'],
      ['addListener', [new kalvexo.KXConnectionListener()], 'KXChatManagerListener'],
      ['removeListener', [{}], 'KXChatManagerListener'],
      ['removeConversations', [[kept, message]], 'KXConversation'],
      ['removeConversations', [[kept, 'kept']], 'KXConversation'],
      ['insertMessages', [[message, kept]], 'KXMessage'],
      ['insertMessages', [[message, 5]], 'KXMessage'],
    ];
    for (const [name, args, expected] of cases) {
      assert.throws(() => manager[name](...args), wrongClass(expected), name);
    }
    assert.ok(manager.getConversations().some((c) => c.conversationId() === 'kept'));
    assert.strictEqual(manager.getMessage('typed-1').msgId(), undefined);
    assert.throws(() => kept.insertMessage(kept), wrongClass('KXMessage'));
    assert.throws(() => kept.removeMessage(new KXError()), { name: 'TypeError' });
    assert.strictEqual(kept.messagesCount(), 0);
    manager.removeConversation('kept');
  });

  it('does nothing with a KXMessage that holds no message', async () => {
    const empty = new KXMessage();
    const store = storePath(client, 'alice');
    for (const name of ['sendReadAckForMessage', 'downloadMessageThumbnail', 'downloadMessageAttachments']) {
      assert.strictEqual(manager[name](empty), undefined, name);
    }
    // A send has no callback to tell its outcome to: it throws instead.
    for (const name of ['sendMessage', 'resendMessage']) {
      assert.throws(() => manager[name](empty), { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE' }, name);
    }
    const message = received('bob', 'alice', 'with an empty one', 'empty-1');
    assert.strictEqual(manager.insertMessages([message, empty]), false);
    assert.strictEqual(manager.insertMessages([empty]), false);
    const error = new KXError();
    manager.recallMessage(empty, error);
    assert.strictEqual(error.errorCode, 500);
    const conversation = manager.conversationWithType('bob', 0);
    for (const name of ['insertMessage', 'appendMessage', 'updateMessage', 'removeMessage']) {
      assert.strictEqual(conversation[name](empty), false, name);
    }
    // Acks and uploads would have reached the server: nothing did.
    const uploads = await server.control('wait', { exchange: 'upload', count: 1, timeoutMs: 300 }).catch(() => null);
    assert.strictEqual(uploads, null);
    assert.strictEqual(sql(store, "SELECT count(*) FROM message WHERE msgid = 'empty-1'"), '0');
  });

  it('stores inserted messages, which the sqlite3 CLI reads back', async () => {
    const store = storePath(client, 'alice');
    const messages = [received('carol', 'alice', 'first', 'ins-1'), received('carol', 'alice', 'second', 'ins-2')];
    messages[0].setTimestamp(1000);
    messages[1].setTimestamp(2000);
    assert.strictEqual(manager.insertMessages([]), true);
    assert.strictEqual(manager.insertMessages(messages), true);
    await stored(store, "SELECT msgid, conversation, msgdirection, isread FROM message WHERE msgid LIKE 'ins-%' ORDER BY msgid",
      'ins-1|carol|1|0\nins-2|carol|1|0');
    const loaded = manager.getMessage('ins-2');
    assert.ok(loaded instanceof KXMessage);
    assert.strictEqual(loaded.bodies()[0].text(), 'second');
    assert.strictEqual(manager.getMessage('unknown').msgId(), undefined);
    assert.strictEqual(manager.updateParticipant('carol', 'dave'), true);
    await stored(store, "SELECT DISTINCT conversation FROM message WHERE msgid LIKE 'ins-%'", 'dave');
  });

  it('marks all messages read and removes conversations with or without their messages', async () => {
    const store = storePath(client, 'alice');
    for (const peer of ['keeps', 'drops', 'default']) {
      const conversation = manager.conversationWithType(peer, 0);
      assert.strictEqual(conversation.insertMessage(received(peer, 'alice', `to ${peer}`, `rm-${peer}`)), true);
    }
    const keeps = manager.conversationWithType('keeps', 0, false);
    assert.strictEqual(keeps.unreadMessagesCount(), 1);
    await stored(store, "SELECT count(*) FROM message WHERE msgid LIKE 'rm-%'", '3');
    assert.strictEqual(keeps.markAllMessagesAsRead(), true);
    assert.strictEqual(keeps.unreadMessagesCount(), 0);
    await stored(store, "SELECT isread FROM message WHERE msgid = 'rm-keeps'", '1');
    assert.strictEqual(keeps.markAllMessagesAsRead(false), true);
    assert.strictEqual(keeps.unreadMessagesCount(), 1);

    manager.removeConversation('keeps', false);
    manager.removeConversation('drops', true);
    manager.removeConversation('default', 'not a boolean');
    await stored(store, "SELECT count(*) FROM conversation WHERE id IN ('keeps', 'drops', 'default')", '0');
    await stored(store, "SELECT msgid FROM message WHERE msgid LIKE 'rm-%'", 'rm-keeps');
    assert.strictEqual(manager.conversationWithType('keeps', 0, false).conversationId(), undefined);
  });

  it('removes a list of conversations, an empty one among them', async () => {
    const store = storePath(client, 'alice');
    const first = manager.conversationWithType('list-1', 0);
    const second = manager.conversationWithType('list-2', 1);
    first.insertMessage(received('list-1', 'alice', 'one', 'list-msg'));
    await stored(store, "SELECT count(*) FROM message WHERE msgid = 'list-msg'", '1');
    manager.removeConversations([first, new KXConversation(), second], false);
    const ids = manager.getConversations().map((c) => c.conversationId());
    assert.ok(!ids.includes('list-1') && !ids.includes('list-2'));
    await stored(store, "SELECT count(*) FROM conversation WHERE id LIKE 'list-%'", '0');
    assert.strictEqual(sql(store, "SELECT count(*) FROM message WHERE msgid = 'list-msg'"), '1');
    assert.ok(manager.loadAllConversationsFromDB().every((c) => c instanceof KXConversation));
  });

  it('creates a conversation unless told not to', () => {
    const none = manager.conversationWithType('absent', 0, false);
    assert.ok(none instanceof KXConversation);
    assert.strictEqual(none.conversationId(), undefined);
    assert.strictEqual(manager.conversationWithType('', 0).conversationId(), undefined);
    const made = manager.conversationWithType('Made', 1, 'not a boolean');
    assert.deepStrictEqual([made.conversationId(), made.conversationType()], ['made', 1]);
    assert.notStrictEqual(manager.conversationWithType('made', 1), made);
    manager.removeConversation('made');
  });

  it('reads and changes one conversation', async () => {
    const conversation = manager.conversationWithType('conv', 0);
    const latest = conversation.latestMessage();
    assert.ok(latest instanceof KXMessage);
    assert.strictEqual(latest.msgId(), undefined);
    const messages = [1, 2, 3].map((i) => {
      const message = received('conv', 'alice', `text ${i}`, `c-${i}`);
      message.setTimestamp(1000 * i);
      message.setLocalTime(1000 * i);
      return message;
    });
    for (const message of messages) assert.strictEqual(conversation.appendMessage(message), true);
    assert.deepStrictEqual([conversation.messagesCount(), conversation.unreadMessagesCount()], [3, 3]);
    assert.strictEqual(conversation.latestMessage().msgId(), 'c-3');
    await stored(storePath(client, 'alice'), "SELECT count(*) FROM message WHERE conversation = 'conv'", '3');
    assert.strictEqual(conversation.latestMessageFromOthers().msgId(), 'c-3');
    assert.strictEqual(conversation.loadMessage('c-2').bodies()[0].text(), 'text 2');
    assert.strictEqual(conversation.loadMessage('none').msgId(), undefined);

    // isRead defaults to true; only a boolean counts; marking what holds already answers false.
    const marks = [[['c-1'], true, 2], [['c-1', false], true, 3], [['c-1', 0], true, 2], [['c-1', true], false, 2]];
    for (const [args, changed, unread] of marks) {
      assert.strictEqual(conversation.markMessageAsRead(...args), changed, JSON.stringify(args));
      assert.strictEqual(conversation.unreadMessagesCount(), unread, JSON.stringify(args));
    }
    assert.strictEqual(conversation.markMessageAsRead(5), undefined);

    // updateMessage reloads the counts from the store: let the marks reach it first.
    await stored(storePath(client, 'alice'), "SELECT isread FROM message WHERE msgid = 'c-1'", '1');
    messages[1].setIsRead(true);
    assert.strictEqual(conversation.updateMessage(messages[1]), true);
    assert.strictEqual(conversation.unreadMessagesCount(), 1);

    assert.strictEqual(conversation.setExtField('ext\u0000text'), true);
    assert.strictEqual(conversation.extField(), 'ext\u0000text');
    assert.strictEqual(typeof conversation.lastSyncedMsgId(), 'string');

    assert.strictEqual(conversation.removeMessage(5), undefined);
    assert.strictEqual(conversation.removeMessage('c-1'), true);
    assert.strictEqual(conversation.removeMessage(conversation.loadMessage('c-2')), true);
    assert.strictEqual(conversation.removeMessage('c-1'), false);
    assert.strictEqual(conversation.messagesCount(), 1);
    assert.strictEqual(conversation.clearAllMessages(), true);
    assert.strictEqual(conversation.messagesCount(), 0);
    manager.removeConversation('conv');
  });

  it('loads pages of messages by each kind of query', async () => {
    const conversation = manager.conversationWithType('pages', 0);
    for (let i = 1; i <= 5; ++i) {
      const message = i === 3
        ? kalvexo.createReceiveMessage('pages', 'alice', new kalvexo.KXLocationMessageBody(1, 2, 'here'), 0, 'p-3')
        : received('pages', 'alice', i % 2 ? 'odd word' : 'even word', `p-${i}`);
      message.setTimestamp(1000 * i);
      message.setLocalTime(1000 * i);
      conversation.appendMessage(message);
    }
    await stored(storePath(client, 'alice'), "SELECT count(*) FROM message WHERE conversation = 'pages'", '5');
    const ids = (result) => result.map((m) => m.msgId());
    const now = Date.now() + 60000;
    const cases = [
      [[0], undefined],
      [['0', 'p-5', 10], undefined],
      [[0, 'p-5', 10], ['p-1', 'p-2', 'p-3', 'p-4']],
      [[0, 'p-5', 2, 0], ['p-3', 'p-4']],
      [[0, 'p-1', 2, 1], ['p-2', 'p-3']],
      [[0, 5, 10], []],
      [[0, 'p-5'], []],
      [[1, 3500, 10], ['p-1', 'p-2', 'p-3']],
      [[1, 2500, 10, 1], ['p-3', 'p-4', 'p-5']],
      [[2, 3], ['p-3']],
      [[2, 0, now, 2], ['p-4', 'p-5']],
      [[2, 0, now, 10, 'nobody'], []],
      [[3, 'odd'], ['p-1', 'p-5']],
      [[3, 'word', 2500, 10], ['p-1', 'p-2']],
      [[4, 2000, 5000, 10], ['p-3', 'p-4']],
      [[4, 2000, 4000], []],
      [[7, 'p-5', 10], []],
      [[-1, 'p-5', 10], []],
    ];
    for (const [args, expected] of cases) {
      const result = conversation.loadMoreMessages(...args);
      if (expected === undefined) assert.strictEqual(result, undefined, JSON.stringify(args));
      else assert.deepStrictEqual(ids(result), expected, JSON.stringify(args));
    }
    manager.removeConversation('pages');
  });
});
