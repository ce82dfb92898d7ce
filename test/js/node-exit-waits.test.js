'use strict';
// A worker blocked in a synchronous engine call whose answer the loopback services hold (a
// login, a REST request, a transfer, an acknowledgement or a roaming pull) does not hold up the
// process: process.exit() on the main thread, or terminate() of the worker, ends it within 3 s,
// although the engine's own time-outs for those waits are 30 s and more. The same for a Promise
// twin's wait on the environment's threads, whose Promise then never settles.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startChatServer, startHttpService } = require('./support/loopback');
const { runTimedChild } = require('./support/child');
const { built } = require('./support/build');
const { CASES, ENDS } = require('./support/exit-waits-child');

const CHILD = path.join(__dirname, 'support', 'exit-waits-child.js');

// Runs the child; resolves with its exit code and signal, its output and the time from its
// "ending <ms>" line to its exit. A child still there after 20 s is killed.
function run(args) {
  return runTimedChild([CHILD, ...args], 20000);
}

describe('a worker blocked in an engine wait', () => {
  let chat;
  let rest;
  let dir;
  let ports;
  before(async () => {
    chat = await startChatServer();
    rest = await startHttpService();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnexitwaits-'));
    ports = JSON.stringify({ virlo: chat.ports.virlo, chatControl: chat.ports.control, rest: rest.url });
  });
  after(async () => {
    await chat.stop();
    await rest.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  for (const name of Object.keys(CASES)) {
    for (const end of ENDS) {
      it(`${name}: ends within 3 s by ${end}`, async () => {
        await chat.control('reset');
        await rest.control('reset');
        const result = await run([name, end, ports, dir]);
        assert.strictEqual(result.signal, null, `killed; ${result.out} ${result.err}`);
        assert.strictEqual(result.code, 0, result.err);
        assert.notStrictEqual(result.took, null, result.out);
        if (end === 'terminate') assert.match(result.out, /terminated/);
        assert.ok(result.took < 3000, `took ${result.took} ms`);
        assert.doesNotMatch(result.err, /settled:/);
      });
    }
  }
});

// Promise twins still waiting when their worker ends settle nothing and release their references
// without touching the ended environment: the test add-on watches the references made while the
// twins start (their receivers and object arguments), and none of them is deleted, at the end or
// after it.
describe('twins pending when their worker ends', () => {
  let chat;
  let dir;
  before(async () => {
    chat = await startChatServer();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnexitwaits-twins-'));
  });
  after(async () => {
    await chat.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('leave their references to the environment', async () => {
    await chat.control('reset');
    await chat.control('provision', { silent: true, times: -1 });
    const addon = JSON.stringify(built('kalvexo_client_test.node'));
    const worker = `
      const t = require(${addon});
      const fs = require('node:fs');
      const work = fs.mkdtempSync(require('node:path').join(${JSON.stringify(dir)}, 'w'));
      const configs = new t.KXChatConfigs(work, work, 'org#app');
      const p = configs.privateConfigs();
      p.enableDns = false; p.chatServer = '127.0.0.1'; p.chatPort = ${chat.ports.virlo};
      p.restServer = 'http://127.0.0.1:9';
      const client = new t.KXClient(configs);
      t.recordReferences(true);
      for (let i = 0; i < 4; ++i) {
        client.loginWithTokenAsync('carol', 'tok-carol').then(() => process._rawDebug('settled'), () => process._rawDebug('settled'));
      }
      t.recordReferences(false);
      require('node:worker_threads').parentPort.postMessage('started');`;
    const script = `
      const t = require(${addon});
      const http = require('node:http');
      const { Worker } = require('node:worker_threads');
      const loginReached = () => new Promise((resolve, reject) => {
        const body = JSON.stringify({ kind: 'frame', exchange: 'login', timeoutMs: 10000 });
        const request = http.request({ host: '127.0.0.1', port: ${chat.ports.control}, method: 'POST',
          path: '/__control/wait', agent: false, headers: { 'content-type': 'application/json' } }, (response) => {
          response.resume();
          response.on('end', () => (response.statusCode < 400 ? resolve() : reject(new Error('no login'))));
        });
        request.once('error', reject);
        request.end(body);
      });
      const w = new Worker(${JSON.stringify(worker)}, { eval: true });
      w.on('error', (error) => { console.error(error); process.exit(3); });
      w.on('message', async () => {
        await loginReached();
        await w.terminate();
        console.log('result ' + JSON.stringify(t.references()));
      });`;
    const result = await runTimedChild(['-e', script], 20000);
    assert.strictEqual(result.signal, null, result.err);
    assert.strictEqual(result.code, 0, result.err);
    assert.doesNotMatch(result.err, /settled/);
    const references = JSON.parse(/result (.*)/.exec(result.out)[1]);
    // One for each twin's receiver at least.
    assert.ok(references.recorded >= 4, JSON.stringify(references));
    assert.strictEqual(references.deleted, 0);
  });
});
