'use strict';
// What a program meets at a bad argument: the twins check their optional arguments as strictly as
// the others, the add-on's TypeErrors and RangeErrors name the argument and carry Node's code, a
// message that cannot be sent is refused where it can be told, and a twin without a session
// rejects instead of resolving as if the work were done.
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert');
const { GroupWorld, kalvexo } = require('./support/groups');
const fs = require('node:fs');
const { waitFor, callbackInto, textMessage, tempDir, loopbackConfigs } = require('./support/chat');

const { KXError, KXChatManager, KXContactManager, KXGroupManager, KXChatroomManager, KXCallManager } = kalvexo;

// assert.throws' shape of an argument error: its class, Node's code and the argument it names.
const typeError = (name) => ({
  name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE', message: new RegExp(`^The "${name.replace(/[[\].]/g, '\\$&')}" argument must be `),
});
const valueError = (name) => ({ name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE', message: new RegExp(`^The argument '${name}' must `) });
const rangeError = (name) => ({ name: 'RangeError', code: 'ERR_OUT_OF_RANGE', message: new RegExp(`^The value of "${name}" is out of range\\.`) });

function settle(promise) {
  return promise.then((value) => ['resolved', value], (error) => ['rejected', error]);
}

describe('argument checks without a server', () => {
  const chat = new KXChatManager();
  const groups = new KXGroupManager();
  const rooms = new KXChatroomManager();

  it('a twin throws a TypeError for an optional argument of the wrong kind, undefined is absent', async () => {
    // [call, the argument named]; each call is right but for one optional argument.
    const WRONG = [
      [() => chat.fetchHistoryMessagesAsync('bob', 0, '2'), 'pageSize'],
      [() => chat.fetchHistoryMessagesAsync('bob', 0, null), 'pageSize'],
      [() => chat.fetchHistoryMessagesAsync('bob', 0, {}), 'pageSize'],
      [() => chat.fetchHistoryMessagesAsync('bob', 0, 20, 7), 'startMsgId'],
      [() => chat.fetchHistoryMessagesAsync('bob', 0, 20, null), 'startMsgId'],
      [() => groups.fetchGroupSpecificationAsync('g', 1), 'fetchMembers'],
      [() => groups.fetchGroupSpecificationAsync('g', 'yes'), 'fetchMembers'],
      [() => groups.blockGroupMembersAsync('g', ['a'], 5), 'reason'],
      [() => rooms.fetchChatroomSpecificationAsync('r', null), 'fetchMembers'],
    ];
    for (const [call, name] of WRONG) assert.throws(call, typeError(name), String(call));
    // Absent, or undefined: the defaults, and the call goes on (to the missing session here).
    const ABSENT = [
      () => chat.fetchHistoryMessagesAsync('bob', 0),
      () => chat.fetchHistoryMessagesAsync('bob', 0, undefined, undefined),
      () => chat.fetchHistoryMessagesAsync('bob', 0, 5, 'm1'),
      () => groups.fetchGroupSpecificationAsync('g', undefined),
      () => groups.blockGroupMembersAsync('g', ['a'], undefined),
      () => rooms.fetchChatroomSpecificationAsync('r', true),
    ];
    for (const call of ABSENT) {
      const [how, error] = await settle(call());
      assert.strictEqual(how, 'rejected', String(call));
      assert.strictEqual(error.code, 201, String(call));
    }
  });

  it('a history page size that is not a positive integer throws a RangeError', () => {
    for (const size of [0, -5, NaN, 2.5, Infinity, -Infinity, -0]) {
      assert.throws(() => chat.fetchHistoryMessagesAsync('bob', 0, size), rangeError('pageSize'), String(size));
    }
  });

  it('a required argument is named by the twin, an object of another class too', () => {
    const CASES = [
      [() => groups.leaveGroupAsync(7), typeError('groupId')],
      [() => groups.changeGroupSubjectAsync('g'), typeError('subject')],
      [() => groups.muteGroupMembersAsync('g', ['a'], '5'), typeError('muteDuration')],
      [() => groups.createGroupAsync('s', '', '', new KXError(), []), typeError('setting')],
      [() => groups.createGroupAsync('s', '', '', new kalvexo.KXMucSetting(), []), valueError('setting')],
      [() => groups.uploadGroupSharedFileAsync('g', '/f', {}), typeError('callback')],
      [() => chat.recallMessageAsync('m1'), typeError('message')],
      [() => chat.recallMessageAsync(new KXError()), typeError('message')],
      [() => chat.fetchHistoryMessagesAsync('bob', '0'), typeError('type')],
      [() => rooms.fetchChatroomsWithPageAsync(1), typeError('pageSize')],
      [() => new KXContactManager().deleteContactAsync('dave', 'yes'), typeError('keepConversation')],
      [() => new KXCallManager().requestMediaFromServerAsync('2', '{}'), typeError('op')],
    ];
    for (const [call, shape] of CASES) assert.throws(call, shape, String(call));
  });

  it('every other TypeError of the add-on names its argument (or this) and carries its code', () => {
    const work = tempDir('kxnargs-');
    const client = new kalvexo.KXClient(loopbackConfigs(work));
    after(() => fs.rmSync(work, { recursive: true, force: true }));
    const handle = new kalvexo.KXCallbackObserverHandle();
    const CASES = [
      // Synchronous forms: an object of another class, named by its class.
      [() => client.kickAllDevices('alice', 'pw', {}), typeError('error')],
      [() => client.getChatroomManager().createChatroom('x', '', '', new KXError(), [], new KXError()), typeError('setting')],
      [() => client.getChatManager().insertMessages([new KXError()]), typeError('message')],
      [() => new kalvexo.KXClient({}), typeError('configs')],
      [() => textMessage('a', 'b', 'x').setCallback(new KXError()), typeError('callback')],
      [() => textMessage('a', 'b', 'x').addBody({}), typeError('body')],
      [() => new kalvexo.KXCallback(5), typeError('handle')],
      [() => new kalvexo.KXCmdMessageBody('a').setParams([{ key: 'k', value: 1 }]), typeError('params[0].value')],
      [() => new kalvexo.KXCmdMessageBody('a').setParams([{ key: 'k', value: 'v' }, { value: 'v' }]), typeError('params[1].key')],
      // A method or accessor on an object of another class.
      [() => kalvexo.KXChatConfigs.prototype.getAppKey.call(new KXError()), { name: 'TypeError', code: 'ERR_INVALID_THIS', message: 'Value of "this" must be of type KXChatConfigs' }],
      [() => Object.getOwnPropertyDescriptor(KXError.prototype, 'errorCode').get.call(handle), { name: 'TypeError', code: 'ERR_INVALID_THIS' }],
    ];
    for (const [call, shape] of CASES) assert.throws(call, shape, String(call));
  });

  it('a message says what it got, as Node\'s own do', () => {
    const GOT = [
      [7, 'Received type number (7)'],
      ['abcdefghijklmnopqrstuvwxyz0123', "Received type string ('abcdefghijklmnopqrstuvwxy...')"],
      [null, 'Received null'],
      [undefined, 'Received undefined'],
      [[1], 'Received an instance of Array'],
      [new KXError(), 'Received an instance of KXError'],
      [Object.create(null), 'Received an object'],
      [function named() {}, 'Received function named'],
      [true, 'Received type boolean (true)'],
      [Symbol('s'), 'Received type symbol'],
      [5n, 'Received type bigint (5n)'],
    ];
    for (const [value, text] of GOT) {
      assert.throws(() => new kalvexo.KXCallback(value), (error) => error.message.endsWith(`. ${text}`), text);
    }
  });

  it('the synchronous forms keep the default for an optional argument of the wrong kind', () => {
    // Without an engine object they answer undefined; they throw nothing for a kind.
    assert.strictEqual(chat.fetchHistoryMessages('bob', 0, new KXError(), '2', 5), undefined);
    assert.strictEqual(groups.fetchGroupSpecification('g', new KXError(), 'yes'), undefined);
  });
});

describe('with a server', () => {
  const world = new GroupWorld();
  before(() => world.start());
  after(() => world.stop());
  beforeEach(() => world.reset());

  const address = (name) => ({ app_key: 'org#app', name, domain: 'kalvexo.com' });
  const queueHistory = () => world.chat.control('queue', { queue: address('dave'), roam: true, metas: [{ id: '7001', ns: 'CHAT',
    from: address('dave'), to: address('carol'), timestamp: '1000',
    body: { type: 'CHAT', from: { name: 'dave' }, to: { name: 'carol' }, contents: [{ type: 'TEXT', text: 'old' }] } }] });
  const ids = (page) => page.result().map((m) => m.msgId());

  it('a page size above what the engine takes is capped, in both forms', async () => {
    // [how the page is fetched]; before the cap, 1e12 wrapped to a negative size and an empty page.
    const FORMS = [
      ['twin', (chat, size) => chat.fetchHistoryMessagesAsync('dave', 0, size)],
      ['synchronous', async (chat, size) => {
        const error = new KXError();
        const page = chat.fetchHistoryMessages('dave', 0, error, size);
        assert.strictEqual(error.errorCode, 0, error.description);
        return page;
      }],
    ];
    for (const [form, fetch] of FORMS) {
      for (const size of [1e12, 2 ** 32, 2 ** 31]) {
        await world.reset();
        await queueHistory();
        const page = await fetch(world.user('carol').getChatManager(), size);
        assert.deepStrictEqual(ids(page), ['7001'], `${form}, page size ${size}`);
      }
    }
  });

  it('the synchronous form still takes a page size of the wrong kind as the default', async () => {
    await queueHistory();
    const error = new KXError();
    const page = world.user('carol').getChatManager().fetchHistoryMessages('dave', 0, error, '2', 5);
    assert.strictEqual(error.errorCode, 0, error.description);
    assert.deepStrictEqual(ids(page), ['7001']);
  });

  it('an empty message: the factory makes it, a send throws a TypeError and starts nothing', () => {
    const chat = world.user('carol').getChatManager();
    const EMPTY = [
      ['no arguments', () => kalvexo.createSendMessage()],
      ['a text for the body', () => kalvexo.createSendMessage('a', 'b', 'text', 0)],
      ['a number for the body', () => kalvexo.createSendMessage('a', 'b', 7, 0)],
      ['the constructor without arguments', () => new kalvexo.KXMessage()],
    ];
    for (const [name, make] of EMPTY) {
      const message = make();
      assert.ok(message instanceof kalvexo.KXMessage, name);
      assert.strictEqual(message.msgId(), undefined, name);
      assert.throws(() => chat.sendMessage(message), valueError('message'), name);
      assert.throws(() => chat.resendMessage(message), valueError('message'), name);
    }
    // A value that is no object keeps the synchronous forms' silent undefined.
    assert.strictEqual(chat.sendMessage('m1'), undefined);
  });

  it('a message without recipient or with a chat type outside 0-2 is reported invalid at once', async () => {
    const chat = world.user('carol').getChatManager();
    // [case, the message]; each would be reported sent before the check.
    const INVALID = [
      ['no recipient', () => textMessage('carol', '', 'hi')],
      ['chat type 7', () => textMessage('carol', 'dave', 'hi', 7)],
      ['chat type 3', () => textMessage('carol', 'dave', 'hi', 3)],
      ['chat type -1', () => textMessage('carol', 'dave', 'hi', -1)],
      ['chat type 7 set later', () => {
        const message = textMessage('carol', 'dave', 'hi', 0);
        message.setChatType(7);
        return message;
      }],
      ['recipient emptied later', () => {
        const message = textMessage('carol', 'dave', 'hi', 0);
        message.setTo('');
        return message;
      }],
    ];
    for (const [name, make] of INVALID) {
      const events = [];
      const message = make();
      message.setCallback(callbackInto(events));
      chat.sendMessage(message);
      await waitFor(() => events.length > 0, `the outcome of ${name}`, 5000);
      assert.deepStrictEqual(events, [['fail', 500]], name);
    }
    // The same message with a recipient and a chat type of the service is sent.
    const events = [];
    const good = textMessage('carol', 'dave', 'hi', 0);
    good.setCallback(callbackInto(events));
    chat.sendMessage(good);
    await waitFor(() => events.length > 0, 'the outcome of a good message');
    assert.deepStrictEqual(events, [['success', 0, 0]]);
  });
});
