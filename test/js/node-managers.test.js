'use strict';
// The contact, group, chat-room and call classes (no members yet) and the manager objects the
// client hands out.
const { describe, it, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('../..');

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');

const { KXChatConfigs, KXClient } = kalvexo;

// Export name → the name the class is defined under.
const classes = [
  ['KXContactListener', 'KXContactListener'],
  ['KXContactManager', 'KXContactManager'],
  ['KXMucSetting', 'KXMucSetting'],
  ['KXMucSharedFile', 'KXMucSharedFile'],
  ['KXGroup', 'KXGroup'],
  ['KXGroupManagerListener', 'KXGroupManagerListener'],
  ['KXGroupManager', 'KXGroupManager'],
  ['KXChatroom', 'KXChatroom'],
  ['KXChatroomManagerListener', 'KXChatroomManagerListener'],
  ['KXChatroomManager', 'KXChatroomManager'],
  ['KXCallSession', 'KXCallSession'],
  ['KXCallSessionStatistics', 'KXCallSessionStatistics'],
  ['KXCallManager', 'KXChatManager'],
  ['KXCallManagerListener', 'KXCallManagerListener'],
  ['KXCallConfigs', 'KXCallConfigs'],
  ['KXCallConferenceListener', 'KXCallConferenceListener'],
  ['KXCallRtcListener', 'KXCallRtcListener'],
  ['KXCallRtcProxyInterface', 'KXCallRtcProxyInterface'],
];

const managers = [
  ['getContactManager', 'KXContactManager'],
  ['getGroupManager', 'KXGroupManager'],
  ['getChatroomManager', 'KXChatroomManager'],
  ['getCallManager', 'KXCallManager'],
];

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnmanagers-'));
function newClient() {
  const work = fs.mkdtempSync(path.join(dir, 'w'));
  const configs = new KXChatConfigs(work, work, 'org#app');
  const p = configs.privateConfigs();
  p.enableDns = false;
  p.chatServer = '127.0.0.1';
  p.chatPort = 9;
  p.restServer = 'http://127.0.0.1:9';
  return new KXClient(configs);
}

async function collect() {
  for (let i = 0; i < 5; ++i) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
}

describe('contact, group, chat-room and call classes', () => {
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  it('are exported under their names and defined under theirs', () => {
    for (const [exported, defined] of classes) {
      const cls = kalvexo[exported];
      assert.strictEqual(typeof cls, 'function', exported);
      assert.strictEqual(cls.name, defined, exported);
      assert.ok(new cls('ignored', 1) instanceof cls, exported);
      assert.throws(() => cls(), TypeError, exported);
    }
    // The call manager leaves the chat manager's export alone.
    assert.notStrictEqual(kalvexo.KXChatManager, kalvexo.KXCallManager);
  });

  it('the client hands out a new manager object per call', () => {
    const client = newClient();
    for (const [getter, cls] of managers) {
      const first = client[getter]();
      const second = client[getter]('extra');
      assert.ok(first instanceof kalvexo[cls], getter);
      assert.ok(second instanceof kalvexo[cls], getter);
      assert.notStrictEqual(first, second, getter);
    }
  });

  it('a manager object keeps its client alive', async () => {
    const finalized = new Set();
    const registry = new FinalizationRegistry((name) => finalized.add(name));
    const held = [];
    (() => {
      const bare = newClient();
      registry.register(bare, 'bare');
      for (const [getter] of managers) {
        const client = newClient();
        registry.register(client, getter);
        held.push(client[getter]());
      }
    })();
    await collect();
    assert.ok(finalized.has('bare'), 'a client with no manager object is collected');
    for (const [getter] of managers) assert.ok(!finalized.has(getter), getter);
    assert.strictEqual(held.length, managers.length);
  });
});
