'use strict';
// The threads of the Promise twins: a burst of twins waiting at once gets a thread each, and once
// they have settled those threads end after their idle time, so the process comes back to the
// threads it had; a twin for which no thread can be started rejects with an engine error instead
// of ending the process. The test add-on shortens the idle time (5 s by default) and refuses
// thread starts as a thread limit does.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startChatServer } = require('./support/loopback');
const { waitFor } = require('./support/wait');

const ADDON = path.join(__dirname, '..', '..', process.env.KX_BUILD_DIR || 'build', 'kalvexo_client_test.node');
const t = require(ADDON);

const IDLE_MS = 300;
// Threads of the process besides the twins' that may come or go meanwhile (libuv's, the engine's).
const FEW = 5;

function threads() {
  return fs.readdirSync('/proc/self/task').length;
}

function settle(promise) {
  return promise.then((value) => ['resolved', value], (error) => ['rejected', error]);
}

describe("the Promise twins' threads", () => {
  let chat;
  let dir;
  let client;
  before(async () => {
    chat = await startChatServer();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnasyncthreads-'));
    const configs = new t.KXChatConfigs(dir, dir, 'org#app');
    const p = configs.privateConfigs();
    p.enableDns = false;
    p.chatServer = '127.0.0.1';
    p.chatPort = chat.ports.virlo;
    client = new t.KXClient(configs);
    const error = client.loginWithToken('carol', 'tok-carol');
    assert.strictEqual(error.errorCode, 0, error.description);
    t.setTwinIdleMs(IDLE_MS);
    // The engine's own threads of a history fetch are there before anything is counted.
    await client.getChatManager().fetchHistoryMessagesAsync('warm', 0);
  });
  after(async () => {
    if (client) client.logout();
    await chat.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const idle = () => waitFor(() => t.twinThreads() === 0, "the twins' threads to end");

  it('a burst waiting at once comes back to the few threads there were once it has settled', async () => {
    const BURST = 300;
    const chatManager = client.getChatManager();
    const start = threads();
    await chat.control('roam', { action: 'delay', delayMs: 1500, times: BURST });
    const twins = [];
    for (let i = 0; i < BURST; ++i) twins.push(chatManager.fetchHistoryMessagesAsync(`peer${i}`, 0));
    const peak = threads();
    const pages = await Promise.all(twins);
    assert.ok(pages.every((page) => page instanceof t.KXCursorResult));
    assert.ok(peak >= start + BURST / 2, `${peak} threads while the burst waited, ${start} before`);
    await waitFor(() => threads() <= start + FEW, `the threads to come back to ${start}`);
    await idle();
  });

  it('a twin for which no thread can be started rejects, and the next one runs', async () => {
    const chatManager = client.getChatManager();
    await idle();
    t.failThreadStarts(1);
    const [how, error] = await settle(chatManager.fetchHistoryMessagesAsync('peer', 0));
    t.failThreadStarts(0);
    assert.strictEqual(how, 'rejected', `resolved with ${error}`);
    assert.ok(error instanceof Error);
    assert.strictEqual(error.code, 1);
    assert.strictEqual(error.message, 'No thread could be started for the call');
    assert.strictEqual(error.kxError.errorCode, 1);
    assert.ok((await chatManager.fetchHistoryMessagesAsync('peer', 0)) instanceof t.KXCursorResult);
  });
});
