'use strict';
// Registration of "KXChatManagerListener" objects: the listener set holds a registered one
// (the application may drop it), adding twice holds it once, removal or clearing through any
// manager object of the client releases it, and a throwing listener is reported to the process
// while later events still arrive.
const { describe, it, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const kalvexo = require('../..');
const { startChatServer } = require('./support/loopback');
const { waitFor, tempDir, loggedIn, textMessage } = require('./support/chat');

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function collect() {
  for (let i = 0; i < 6; ++i) {
    gc();
    await sleep(10);
  }
}

describe('chat listener registration', () => {
  let server;
  let dir;
  let alice;
  let bob;

  before(async () => {
    server = await startChatServer();
    dir = tempDir('kxnchat-listeners-');
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await server.control('reset');
    await server.control('route', {});
    alice = loggedIn(dir, server, 'alice');
    bob = loggedIn(dir, server, 'bob');
  });
  afterEach(() => {
    alice.logout();
    bob.logout();
  });

  // A listener counting bob's received messages into counts[name], registered through manager;
  // only a weak reference to it is kept.
  function register(manager, counts, name, times = 1) {
    const listener = new kalvexo.KXChatManagerListener();
    counts[name] = 0;
    listener.onReceiveMessages = (messages) => { counts[name] += messages.length; };
    for (let i = 0; i < times; ++i) manager.addListener(listener);
    return new WeakRef(listener);
  }

  async function deliver(counts, total) {
    alice.getChatManager().sendMessage(textMessage('alice', 'bob', 'ping'));
    await waitFor(() => counts.witness === total, 'the witness');
    await sleep(100);
  }

  it('keeps a dropped registered listener alive and delivering, once however often it was added', async () => {
    const counts = {};
    const witness = new kalvexo.KXChatManagerListener();
    counts.witness = 0;
    witness.onReceiveMessages = (messages) => { counts.witness += messages.length; };
    bob.getChatManager().addListener(witness);
    const twice = register(bob.getChatManager(), counts, 'twice', 2);
    const once = register(bob.getChatManager(), counts, 'once');
    await collect();
    await deliver(counts, 1);
    assert.ok(twice.deref() && once.deref());
    assert.deepStrictEqual(counts, { witness: 1, twice: 1, once: 1 });
  });

  it('releases a listener removed through another manager object of the client', async () => {
    const counts = {};
    const witness = new kalvexo.KXChatManagerListener();
    counts.witness = 0;
    witness.onReceiveMessages = (messages) => { counts.witness += messages.length; };
    bob.getChatManager().addListener(witness);
    const removed = register(bob.getChatManager(), counts, 'removed', 2);
    await deliver(counts, 1);
    bob.getChatManager().removeListener(removed.deref());
    await collect();
    await deliver(counts, 2);
    assert.strictEqual(removed.deref(), undefined);
    assert.deepStrictEqual(counts, { witness: 2, removed: 1 });
  });

  it('clears every listener registered from JavaScript through any manager object', async () => {
    const counts = { witness: 0 };
    const first = register(bob.getChatManager(), counts, 'first');
    const second = register(bob.getChatManager(), counts, 'second');
    const witness = new kalvexo.KXChatManagerListener();
    witness.onReceiveMessages = (messages) => { counts.witness += messages.length; };
    bob.getChatManager().addListener(witness);
    await deliver(counts, 1);
    bob.getChatManager().clearListeners();
    // The witness was cleared too; add it again to know when the next message arrived.
    bob.getChatManager().addListener(witness);
    await collect();
    await deliver(counts, 2);
    assert.deepStrictEqual([first.deref(), second.deref()], [undefined, undefined]);
    assert.deepStrictEqual(counts, { witness: 2, first: 1, second: 1 });
  });

  it('reports a throwing listener as an uncaught exception and delivers later events', () => {
    const script = `
      const k = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
      const { loggedIn, tempDir, textMessage } = require(${JSON.stringify(path.join(__dirname, 'support', 'chat'))});
      const server = { ports: { virlo: ${server.ports.virlo} } };
      const dir = tempDir('kxnchat-throw-');
      const alice = loggedIn(dir, server, 'alice2');
      const bob = loggedIn(dir, server, 'bob2');
      const seen = [];
      process.on('uncaughtException', (error) => seen.push('uncaught ' + error.message));
      const listener = new k.KXChatManagerListener();
      listener.onReceiveMessages = (messages) => {
        const text = messages[0].bodies()[0].text();
        seen.push(text);
        if (text === 'first') throw new Error('thrown by the listener');
      };
      bob.getChatManager().addListener(listener);
      alice.getChatManager().sendMessage(textMessage('alice2', 'bob2', 'first'));
      let sent = false;
      const tick = () => {
        if (!sent && seen.includes('first') && seen.length === 2) {
          sent = true;
          alice.getChatManager().sendMessage(textMessage('alice2', 'bob2', 'second'));
        }
        if (seen.includes('second')) {
          console.log(JSON.stringify(seen));
          alice.logout(); bob.logout();
          return;
        }
        setTimeout(tick, 5);
      };
      tick();`;
    // Its temporary folder is the test's, which the test removes.
    const out = execFileSync(process.execPath, ['-e', script],
      { encoding: 'utf8', timeout: 20000, env: { ...process.env, TMPDIR: dir } });
    assert.deepStrictEqual(JSON.parse(out.trim()), ['first', 'uncaught thrown by the listener', 'second']);
  });

  it('delivers chat events in a worker thread to the worker\'s own listeners', async () => {
    const { Worker } = require('node:worker_threads');
    const code = `
      const { parentPort, workerData } = require('node:worker_threads');
      const k = require(workerData.root);
      const { loggedIn, textMessage } = require(workerData.support);
      const server = { ports: { virlo: workerData.port } };
      const dir = workerData.dir;
      const alice = loggedIn(dir, server, 'walice');
      const bob = loggedIn(dir, server, 'wbob');
      // The channel does not keep a thread alive: this timer does, until the event came.
      const alive = setInterval(() => {}, 50);
      const listener = new k.KXChatManagerListener();
      listener.onReceiveMessages = (messages) => {
        parentPort.postMessage(messages.map((m) => m.bodies()[0].text()));
        clearInterval(alive);
        alice.logout();
        bob.logout();
      };
      bob.getChatManager().addListener(listener);
      alice.getChatManager().sendMessage(textMessage('walice', 'wbob', 'from a worker'));`;
    const worker = new Worker(code, { eval: true, workerData: {
      root: path.join(__dirname, '..', '..'), support: path.join(__dirname, 'support', 'chat'), port: server.ports.virlo,
      dir } });
    const texts = await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
      worker.once('exit', (exitCode) => reject(new Error(`the worker ended (${exitCode}) before the event`)));
    });
    assert.deepStrictEqual(texts, ['from a worker']);
    await worker.terminate();
  });
});
