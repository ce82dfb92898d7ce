'use strict';
// A logged-in "KXClient" that the application drops is torn down (logout, the engine's end) off
// the JavaScript thread: its collection leaves a 10 ms timer running on time. The process-wide log
// outlives that teardown: the teardown still writes to the log the application set up, and a
// client made meanwhile keeps the log after the teardown has ended (its listeners are released
// only then). A process that ends while such a teardown runs still exits within 3 s.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startChatServer } = require('./support/loopback');
const { runTimedChild } = require('./support/child');
const { built } = require('./support/build');

const ROOT = path.join(__dirname, '..', '..');

// Runs script in a child node with the collector exposed; resolves with its exit code, signal,
// output, the JSON of its "result" line and the time from its "ending <ms>" line to its exit.
async function run(script) {
  const child = await runTimedChild(['--expose-gc', '-e', script], 30000);
  const result = /result (.*)/.exec(child.out);
  return { ...child, result: result && JSON.parse(result[1]) };
}

describe('a logged-in client collected', () => {
  let server;
  let dir;
  before(async () => {
    server = await startChatServer();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxncollect-'));
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // alice is logged in and dropped while a 10 ms timer runs; once her teardown has begun (its
  // first line reached the log's function) bob, whose client was made before, logs in; once alice's listener was released
  // (after her teardown) bob is dropped too, logged in, and `end` runs once his teardown began.
  const script = (end) => `
    const k = require(${JSON.stringify(ROOT)});
    const { waitFor } = require(${JSON.stringify(path.join(__dirname, 'support', 'wait.js'))});
    const { loopbackConfigs } = require(${JSON.stringify(path.join(__dirname, 'support', 'chat.js'))});
    const fs = require('node:fs');
    const log = new k.KXLog();
    log.setLogLevel(2);
    const lines = [];
    log.addLogCallback((line) => lines.push(line));
    const released = [];
    const registry = new FinalizationRegistry((name) => released.push(name));
    const newClient = (name) => {
      const work = fs.mkdtempSync(require('node:path').join(${JSON.stringify(dir)}, name));
      return new k.KXClient(loopbackConfigs(work, { chatPort: ${server.ports.virlo} }));
    };
    const loggedIn = (name, client = newClient(name)) => {
      const code = client.loginWithToken(name, 'tok-' + name).errorCode;
      if (code !== 0) throw new Error('login of ' + name + ': ' + code);
      const listener = new k.KXConnectionListener();
      client.addConnectionListener(listener);
      registry.register(listener, name);
      return client;
    };
    const gone = (name) => waitFor(() => { global.gc(); return released.includes(name); }, name + ' released');
    const tick = () => new Promise((resolve) => setTimeout(resolve, 30));
    (async () => {
      let alice = loggedIn('alice');
      // bob's client is made now, so alice's is never the last one (whose end ends the log).
      let bob = newClient('bob');
      let largest = 0;
      let last = Date.now();
      const timer = setInterval(() => { const now = Date.now(); largest = Math.max(largest, now - last); last = now; }, 10);
      await tick();
      largest = 0;
      const seen = lines.length;
      alice = null;
      global.gc();
      await waitFor(() => lines.slice(seen).some((line) => line.includes('KXChatClientImpl destructor')), 'the teardown');
      const levelInTeardown = log.getLogLevel();
      await tick();
      clearInterval(timer);
      loggedIn('bob', bob);
      await gone('alice');
      const levelAfterTeardown = log.getLogLevel();
      log.Log('usable after the teardown');
      await waitFor(() => lines.some((line) => line.endsWith('usable after the teardown')), 'the line');
      console.log('result ' + JSON.stringify({ largest, levelInTeardown, levelAfterTeardown }));
      // bob, still logged in, is dropped; the process ends while his teardown runs.
      const teardowns = () => lines.filter((line) => line.includes('KXChatClientImpl destructor')).length;
      bob = null;
      global.gc();
      await waitFor(() => teardowns() === 2, 'the second teardown');
      console.log('ending ' + Date.now());
      ${end}
    })().catch((error) => { console.error(error); process.exit(3); });`;

  for (const [how, end] of [['its end', ''], ['process.exit()', 'process.exit(0);']]) {
    it(`holds no timer while it is torn down, keeps the log in order and exits within 3 s by ${how}`, async () => {
      await server.control('reset');
      const run1 = await run(script(end));
      assert.strictEqual(run1.signal, null, run1.err);
      assert.strictEqual(run1.code, 0, run1.err);
      const { largest, levelInTeardown, levelAfterTeardown } = run1.result;
      // The teardown runs on a thread of its own: the timer keeps its pace.
      assert.ok(largest < 200, `the timer waited ${largest} ms`);
      // Set at 2 before alice logged in: the first log lives on through her teardown, and bob
      // keeps it after.
      assert.strictEqual(levelInTeardown, 2);
      assert.strictEqual(levelAfterTeardown, 2);
      assert.notStrictEqual(run1.took, null, run1.out);
      assert.ok(run1.took < 3000, `took ${run1.took} ms`);
    });
  }
});

// Clients collected together tear down side by side: the test add-on holds the first teardown on
// its thread; the second client's finaliser returns at once (a 10 ms timer keeps its pace) and
// its teardown begins while the first is still held.
describe('clients collected together', () => {
  let dir;
  before(() => { dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxncollect-together-')); });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  it('tear down side by side, while an earlier teardown is slow', async () => {
    const script = `
      const t = require(${JSON.stringify(built('kalvexo_client_test.node'))});
      const fs = require('node:fs');
      const make = (name) => {
        const work = fs.mkdtempSync(require('node:path').join(${JSON.stringify(dir)}, name));
        return new t.KXClient(new t.KXChatConfigs(work, work, 'org#app'));
      };
      // Released by the test below, or after 5 s when a finaliser held this thread meanwhile.
      t.holdTeardowns(5000);
      let first = make('first');
      let second = make('second');
      let largest = 0;
      let last = Date.now();
      const timer = setInterval(() => { const now = Date.now(); largest = Math.max(largest, now - last); last = now; }, 10);
      first = null;
      second = null;
      const collecting = setInterval(() => global.gc(), 20);
      const deadline = Date.now() + 4000;
      const check = () => {
        if (t.teardowns().started < 2 && Date.now() < deadline) return setTimeout(check, 10);
        const seen = t.teardowns();
        t.releaseTeardowns();
        clearInterval(timer);
        clearInterval(collecting);
        console.log('result ' + JSON.stringify({ ...seen, largest }));
      };
      check();`;
    const child = await run(script);
    assert.strictEqual(child.code, 0, child.err);
    assert.ok(child.result, child.out);
    assert.deepStrictEqual([child.result.started, child.result.startedWhileHeld], [2, 1]);
    assert.ok(child.result.largest < 1000, `the timer waited ${child.result.largest} ms`);
  });
});
