'use strict';
// "KXChatConfigs", "KXChatPrivateConfigs" and "KXError": the argument conventions and the
// edge cases of each class.
const { describe, it } = require('node:test');
const assert = require('node:assert');
const kalvexo = require('../..');
const { wrongClass, wrongThis } = require('./support/errors');

const { KXChatConfigs, KXChatPrivateConfigs, KXError } = kalvexo;
const fresh = () => new KXChatConfigs('/tmp/res', '/tmp/work', 'app#key');

describe('module', () => {
  it('exports the functions and the classes in their fixed order', () => {
    const order = ['hello', 'createKXClient', 'createSendMessage', 'createReceiveMessage',
      'KXMessageBody', 'KXTextMessageBody', 'KXLocationMessageBody', 'KXFileMessageBody', 'KXImageSize',
      'KXImageMessageBody', 'KXVoiceMessageBody', 'KXVideoSize', 'KXVideoMessageBody', 'KXCmdMessageBody',
      'KXMessage', 'KXCallbackObserverHandle', 'KXCallback', 'KXChatPrivateConfigs', 'KXChatConfigs', 'KXError',
      'KXConnectionListener', 'KXLoginInfo', 'KXMultiDevicesListener', 'KXDeviceInfo', 'KXConversation',
      'KXContactListener', 'KXContactManager', 'KXChatManagerListener', 'KXChatManager', 'KXStringCursorResult',
      'KXCursorResult', 'KXPageResult', 'KXMucSetting', 'KXMucSharedFile', 'KXGroup', 'KXGroupManagerListener',
      'KXGroupManager', 'KXChatroom', 'KXChatroomManagerListener', 'KXChatroomManager', 'KXClient', 'KXLog',
      'KXCallSession', 'KXCallSessionStatistics', 'KXCallManager', 'KXCallManagerListener', 'KXCallConfigs',
      'KXCallConferenceListener', 'KXCallRtcListener', 'KXCallRtcProxyInterface'];
    assert.deepStrictEqual(Object.keys(kalvexo), order);
    assert.strictEqual(kalvexo.KXCallManager.name, 'KXChatManager');
    assert.notStrictEqual(kalvexo.KXChatManager, kalvexo.KXCallManager);
  });

  it('refuses a class called without new', () => {
    for (const cls of [KXChatConfigs, KXError, kalvexo.KXClient]) {
      assert.throws(() => cls(), TypeError);
    }
  });
});

describe('KXChatConfigs', () => {
  it('throws on fewer than three strings', () => {
    for (const args of [[], ['a', 'b'], ['a', 'b', 3], [1, 'b', 'c'], ['a', {}, 'c']]) {
      assert.throws(() => new KXChatConfigs(...args), { message: 'Invalid params numbers.' }, JSON.stringify(args));
    }
  });

  it('reads the device id as an unsigned 32-bit number', () => {
    const cases = [[undefined, 0], [7, 7], [-1, 4294967295], ['5', 0], [2.9, 2], [NaN, 0]];
    for (const [id, expected] of cases) {
      const args = id === undefined ? ['r', 'w', 'k'] : ['r', 'w', 'k', id, 'extra'];
      assert.strictEqual(new KXChatConfigs(...args).getDeviceID(), expected, String(id));
    }
  });

  it('keeps the constructor texts', () => {
    const c = fresh();
    assert.strictEqual(c.getResourcePath(), '/tmp/res');
    assert.strictEqual(c.getWorkPath(), '/tmp/work');
    assert.strictEqual(c.getAppKey(), 'app#key');
  });

  it('sets each option only from a value of its kind', () => {
    const cases = [
      ['UsingHttps', true, 1], ['SortMessageByServerTime', false, 0], ['IsSandboxMode', true, 'x'],
      ['EnableConsoleLog', true, null], ['AutoAcceptFriend', false, 0], ['AutoAcceptGroup', false, 0],
      ['RequireReadAck', true, 1], ['RequireDeliveryAck', true, 1], ['AutoConversationLoaded', false, 0],
      ['DeleteMessageAsExitGroup', false, 0], ['IsChatroomOwnerLeaveAllowed', false, 0],
      ['DeleteMessageAsExitChatRoom', false, 0], ['UsingHttpsOnly', true, 1], ['TransferAttachments', false, 0],
      ['AutoDownloadThumbnail', false, 0],
      ['LogPath', '/tmp/log', 5], ['DownloadPath', '/tmp/dl', 5], ['AppKey', 'other#key', 5],
      ['OsVersion', '6.1', 6], ['SdkVersion', '1.2.3', 1], ['DeviceName', 'desk', 1], ['DnsURL', 'http://127.0.0.1:1/x', 1],
      ['Os', 3, '3'],
    ];
    for (const [name, value, wrong] of cases) {
      const c = fresh();
      const before = c[`get${name}`]();
      assert.strictEqual(c[`set${name}`](wrong), undefined);
      assert.strictEqual(c[`get${name}`](), before, `${name} took a wrong kind`);
      assert.strictEqual(c[`set${name}`](), undefined);
      assert.strictEqual(c[`get${name}`](), before, `${name} took nothing`);
      assert.strictEqual(c[`set${name}`](value, 'extra'), undefined);
      assert.strictEqual(c[`get${name}`](), value, name);
    }
    const c = fresh();
    c.setClientResource('res-1');
    assert.strictEqual(c.clientResource(), 'res-1');
    assert.strictEqual(typeof c.deviceUuid(), 'string');
  });

  it('stores a message count only when it is above 0, as a 32-bit integer', () => {
    const c = fresh();
    const before = c.getNumOfMessageLoaded();
    c.setNumOfMessageLoaded(0);
    c.setNumOfMessageLoaded(-3);
    assert.strictEqual(c.getNumOfMessageLoaded(), before);
    c.setNumOfMessageLoaded(2.9);
    assert.strictEqual(c.getNumOfMessageLoaded(), 2);
  });

  it('refuses a method called on an object of another class', () => {
    const getAppKey = KXChatConfigs.prototype.getAppKey;
    for (const self of [{}, new KXError()]) {
      assert.throws(() => getAppKey.call(self), wrongThis('KXChatConfigs'));
    }
  });
});

describe('KXChatPrivateConfigs', () => {
  it('gives views on one private part', () => {
    const c = fresh();
    const a = c.privateConfigs();
    const b = c.privateConfigs();
    assert.notStrictEqual(a, b);
    assert.ok(a instanceof KXChatPrivateConfigs);
    assert.strictEqual(a.chatPort, -1);
    a.chatPort = '5222';
    assert.strictEqual(b.chatPort, -1);
    a.chatPort = 5222.7;
    assert.strictEqual(b.chatPort, 5222);
    for (const [name, value, wrong] of [['enableDns', false, 0], ['chatServer', '127.0.0.1', 1],
      ['restServer', 'http://127.0.0.1:9', 1], ['resolverServer', 'http://127.0.0.1:8', 1],
      ['chatDomain', 'chat.example', 1], ['groupDomain', 'group.example', 1]]) {
      const before = b[name];
      a[name] = wrong;
      assert.strictEqual(b[name], before, name);
      a[name] = value;
      assert.strictEqual(b[name], value, name);
    }
  });

  it('outlives nothing: a view keeps its options record', () => {
    let view = fresh().privateConfigs();
    if (global.gc) global.gc();
    view.chatServer = 'kept';
    assert.strictEqual(view.chatServer, 'kept');
    view = undefined;
  });

  it('reads undefined and ignores writes when made with new', () => {
    const p = new KXChatPrivateConfigs();
    for (const name of ['enableDns', 'chatServer', 'chatPort', 'restServer', 'resolverServer', 'chatDomain', 'groupDomain']) {
      p[name] = 'x';
      assert.strictEqual(p[name], undefined, name);
    }
  });
});

describe('KXError', () => {
  it('builds from its arguments', () => {
    const cases = [
      [[], 0, 'No error'],
      [[205], 205, 'Illegal argument'],
      [[-1], 0, 'No error'],
      [[-1, 'own text'], -1, 'own text'],
      [[300, 'far away', 'extra'], 300, 'far away'],
    ];
    for (const [args, code, description] of cases) {
      const e = new KXError(...args);
      assert.strictEqual(e.errorCode, code, JSON.stringify(args));
      assert.strictEqual(e.description, description, JSON.stringify(args));
    }
  });

  it('changes code and description only from values of their kind', () => {
    const e = new KXError();
    e.setErrorCode(201);
    e.setErrorCode('201', 'x');
    assert.deepStrictEqual([e.errorCode, e.description], [0, 'No error']);
    e.setErrorCode(-5, 'negative');
    assert.deepStrictEqual([e.errorCode, e.description], [0, 'No error']);
    e.setErrorCode(201, '');
    assert.strictEqual(e.errorCode, 201);
    assert.strictEqual(e.description, 'User is not login');
    e.errorCode = 'x';
    e.description = 7;
    assert.strictEqual(e.errorCode, 201);
    e.errorCode = 2.9;
    e.description = 'mine';
    assert.deepStrictEqual([e.errorCode, e.description], [2, 'mine']);
  });

  it('raises the host conversion error for an argument that cannot convert', () => {
    assert.throws(() => new KXError(Symbol('s')), TypeError);
  });
});

describe('KXLoginInfo and KXDeviceInfo', () => {
  it('read undefined when made with new', () => {
    const login = new kalvexo.KXLoginInfo();
    for (const name of ['loginUser', 'loginPassword', 'loginToken']) assert.strictEqual(login[name](), undefined);
    const device = new kalvexo.KXDeviceInfo();
    for (const name of ['resource', 'deviceUUID', 'deviceName']) {
      device[name] = 'x';
      assert.strictEqual(device[name], undefined, name);
    }
  });
});

describe('KXCallback', () => {
  it('needs a KXCallbackObserverHandle', () => {
    for (const args of [[], ['handle'], [{}], [new KXError()]]) {
      assert.throws(() => new kalvexo.KXCallback(...args),
        wrongClass('KXCallbackObserverHandle'), String(args[0]));
    }
    assert.ok(new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle(), 'extra') instanceof kalvexo.KXCallback);
  });

  it('has write-only function accessors that ignore other values', () => {
    const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
    for (const name of ['onSuccess', 'onFail', 'onProgress']) {
      callback[name] = () => {};
      assert.strictEqual(callback[name], undefined, name);
      callback[name] = 5;
      assert.strictEqual(callback[name], undefined, name);
    }
  });
});
