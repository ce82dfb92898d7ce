'use strict';
// Registered listener bridges are held by their client while registered: the application may
// drop them, and after gc() they still get the events the loopback server drives; a removed or
// cleared one is released (collected) and gets nothing more. Run under gc() exposed at start.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('../..');
const { startChatServer } = require('./support/loopback');
const { waitFor, collect } = require('./support/wait');
const { loopbackConfigs } = require('./support/chat');

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');

const { KXClient, KXConnectionListener, KXMultiDevicesListener } = kalvexo;

const address = (name, resource) => ({ app_key: 'org#app', name, domain: 'chat.test', ...(resource ? { client_resource: resource } : {}) });
// A ban made on the user's other device: one contact event per registered listener.
const ban = (id, whom, user) => ({
  id, ns: 'ROSTER',
  body: { operation: 'BAN', from: address(whom), to: [address(user, 'tablet')], roster_ver: 'v' },
});

describe('registered listener bridges', () => {
  let server;
  let dir;
  before(async () => {
    server = await startChatServer();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnlisteners-'));
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  function newClient() {
    return new KXClient(loopbackConfigs(fs.mkdtempSync(path.join(dir, 'w')), { chatPort: server.ports.virlo }));
  }

  it('keep the registered ones alive through gc and release the removed and cleared ones', async () => {
    await server.control('reset');
    const client = newClient();
    const events = [];
    const collected = new Set();
    const registry = new FinalizationRegistry((name) => collected.add(name));

    // Each kind: one kept registered (added twice), one added twice and removed once, one
    // cleared (multi-device only). None stays reachable from here.
    (() => {
      const make = (Class, name, setup) => {
        const listener = new Class();
        setup(listener, name);
        registry.register(listener, name);
        return listener;
      };
      const connection = (l, name) => {
        l.onConnect = () => events.push(`${name} connect`);
        l.onDisconnect = (e) => events.push(`${name} disconnect ${typeof e.errorCode}`);
      };
      const device = (l, name) => {
        l.onContactMultiDevicesEvent = (op, target) => events.push(`${name} contact ${op} ${target}`);
      };
      for (const [add, remove, Class, setup, prefix] of [
        ['addConnectionListener', 'removeConnectionListener', KXConnectionListener, connection, 'connection'],
        ['addMultiDevicesListener', 'removeMultiDevicesListener', KXMultiDevicesListener, device, 'device'],
      ]) {
        const kept = make(Class, `${prefix}-kept`, setup);
        client[add](kept);
        client[add](kept);
        const removed = make(Class, `${prefix}-removed`, setup);
        client[add](removed);
        client[add](removed);
        client[remove](removed);
      }
    })();
    await collect(gc);
    await waitFor(() => collected.has('connection-removed') && collected.has('device-removed'));
    assert.ok(!collected.has('connection-kept') && !collected.has('device-kept'));

    assert.strictEqual(client.loginWithToken('alice', 'tok-alice').errorCode, 0);
    await waitFor(() => events.includes('connection-kept connect'));
    await server.control('push', { command: 'SYNC', record: { metas: [ban('901', 'carol', 'alice')] } });
    await waitFor(() => events.some((e) => e.startsWith('device-kept contact')));
    await collect(gc);
    assert.ok(!collected.has('connection-kept') && !collected.has('device-kept'));

    // A cleared listener is released too, and hears nothing after.
    client.clearAllMultiDevicesListeners();
    await collect(gc);
    await waitFor(() => collected.has('device-kept'));
    await server.control('push', { command: 'SYNC', record: { metas: [ban('902', 'erin', 'alice')] } });
    await server.control('reset');
    await waitFor(() => events.some((e) => e.startsWith('connection-kept disconnect')));
    client.logout();
    assert.deepStrictEqual(events, [
      'connection-kept connect',
      events.find((e) => e.startsWith('device-kept contact ')),
      'connection-kept disconnect number',
    ]);
    assert.match(events[1], /^device-kept contact \d+ carol$/);
  });
});
