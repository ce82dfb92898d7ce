'use strict';
// Teardown while the engine reconnects to a server that has stopped answering: a process that
// ends by process.exit(), by the end of its script once its client let go (unref()), or a worker
// ended by terminate(), is gone within 3 s, without a crash, although the engine's login on the
// new link waits for an answer.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startChatServer } = require('./support/loopback');
const { runTimedChild } = require('./support/child');

const ROOT = path.join(__dirname, '..', '..');

// Runs script in a child node; resolves with its exit code and signal, its output and the time
// from its "ending <ms>" line to its exit.
function run(script) {
  return runTimedChild(['-e', script], 30000);
}

describe('teardown while the engine reconnects to a silent server', () => {
  let server;
  let dir;
  before(async () => {
    server = await startChatServer();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnunload-'));
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  // Logs in, makes every later login go unanswered, closes the link and waits until the
  // engine's login on a new link has reached the server; then `then` runs.
  function body(then) {
    return `
      const k = require(${JSON.stringify(ROOT)});
      const http = require('node:http');
      const control = (route, payload) => new Promise((resolve, reject) => {
        const request = http.request({ host: '127.0.0.1', port: ${server.ports.control}, method: 'POST',
          path: '/__control/' + route, agent: false, headers: { 'content-type': 'application/json' } }, (response) => {
          let text = '';
          response.setEncoding('utf8');
          response.on('data', (chunk) => { text += chunk; });
          response.on('end', () => (response.statusCode < 400 ? resolve(text) : reject(new Error(route + ': ' + text))));
        });
        request.once('error', reject);
        request.end(JSON.stringify(payload));
      });
      const work = require('fs').mkdtempSync(require('path').join(${JSON.stringify(dir)}, 'u'));
      const c = new k.KXChatConfigs(work, work, 'org#app');
      const p = c.privateConfigs();
      p.enableDns = false; p.chatServer = '127.0.0.1'; p.chatPort = ${server.ports.virlo};
      p.restServer = 'http://127.0.0.1:9';
      globalThis.client = new k.KXClient(c);
      const listener = new k.KXConnectionListener();
      let disconnected = false;
      listener.onDisconnect = () => { disconnected = true; };
      globalThis.client.addConnectionListener(listener);
      (async () => {
        const code = globalThis.client.loginWithToken('carol', 'tok-carol').errorCode;
        if (code !== 0) throw new Error('login ' + code);
        await control('provision', { silent: true, times: -1 });
        await control('close', { all: true });
        await control('wait', { kind: 'frame', exchange: 'login', count: 2, timeoutMs: 20000 });
        if (!disconnected) await new Promise((resolve) => setTimeout(resolve, 100));
        ${then}
      })().catch((error) => { console.error(error); process.exit(3); });`;
  }

  const cases = [
    ['process.exit()', () => body(`console.log('ending ' + Date.now()); process.exit(0);`)],
    // A logged-in client keeps the process running, as a socket does, until it lets go.
    ['the end of its script after unref()', () => body(`globalThis.client.unref(); console.log('ending ' + Date.now());`)],
    ['terminate() of its worker', () => `
      const { Worker } = require('node:worker_threads');
      const w = new Worker(${JSON.stringify(body(`require('node:worker_threads').parentPort.postMessage('reconnecting');`))}, { eval: true });
      w.on('message', () => { console.log('ending ' + Date.now()); w.terminate(); });
      w.on('error', (error) => { console.error(error); process.exit(3); });`],
  ];
  for (const [how, script] of cases) {
    it(`ends within 3 s by ${how}`, async () => {
      await server.control('reset');
      const result = await run(script());
      assert.strictEqual(result.signal, null, result.err);
      assert.strictEqual(result.code, 0, result.err);
      assert.notStrictEqual(result.took, null, result.out);
      assert.ok(result.took < 3000, `took ${result.took} ms`);
    });
  }
});
