'use strict';
// The add-on process's memory over a long run of sends and receptions: after a warm-up of 10,000
// sends and 10,000 receptions, another 100,000 sends (a third Promise twins without a callback, a
// third with a callback whose functions name nothing, a third with a callback whose onSuccess
// names its own message) and 100,000 text metas received in pages of 200, all settled and
// dropped, then gc(). Goal: RSS grows by at most 20 MiB and the V8 heap (used) by at most 5 MiB.
// The growth is also told in its parts: V8's young generation (its semi-spaces grow to their
// maximum under a long load and stay there), and, with the bench module (build/kalvexo_bench.node),
// the allocator's bytes in use and kept free, and what malloc_trim(0) gives back once measured.
//   node --expose-gc bench/node/send-memory-bench.js [BUILD_DIR]   (the add-on that index.js loads)
// KX_SEND_MEMORY_COUNT (default 100,000) sets the measured sends and receptions, KX_SEND_MEMORY_WARMUP
// (default 10,000) the warm-up.
const path = require('path');
const v8 = require('v8');

const kalvexo = require(path.join(__dirname, '..', '..'));
const { text, storeQueue, noticeOf, receiveCounter, runWithClient } = require('./chat-queue');

const total = Number(process.env.KX_SEND_MEMORY_COUNT) || 100000;
const warmUp = Number(process.env.KX_SEND_MEMORY_WARMUP) || 10000;
const batch = 500;     // sends under way at once
const queued = 5000;   // metas queued at the server per request
const pageSize = 200;
const rssGoal = 20;    // MiB
const heapGoal = 5;    // MiB

const buildDir = path.resolve(process.argv[2] || process.env.KX_BUILD_DIR || path.join(__dirname, '..', '..', 'build'));
let bench = null;
try {
  bench = require(path.join(buildDir, 'kalvexo_bench.node'));
} catch {
  // the parts from the allocator are left out
}

if (typeof global.gc !== 'function') {
  console.error('send-memory-bench.js needs node --expose-gc');
  process.exit(1);
}

// Full collections with turns of the event loop between them, so finalisers run and the native
// objects they release are gone.
async function settle() {
  for (let i = 0; i < 6; ++i) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// One send of the kind i % 3, settled once the server has it (the callback's report, or the twin's
// Promise and, with a callback, its report as well).
function sendOne(chat, i) {
  const message = kalvexo.createSendMessage('bob', 'dave', new kalvexo.KXTextMessageBody(text), 0);
  const kind = i % 3;
  if (kind === 0) return chat.sendMessageAsync(message);
  return new Promise((resolve, reject) => {
    const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
    if (kind === 1) {
      callback.onSuccess = () => resolve();
    } else {
      callback.onSuccess = () => resolve(message.msgId());
    }
    callback.onFail = (error) => reject(new Error(`send failed: ${error.errorCode}`));
    message.setCallback(callback);
    chat.sendMessage(message);
  });
}

async function send(chat, count) {
  for (let done = 0; done < count; done += batch) {
    const pending = [];
    for (let i = done; i < Math.min(count, done + batch); ++i) pending.push(sendOne(chat, i));
    await Promise.all(pending);
  }
}

async function receive(server, arrival, count) {
  for (let got = 0; got < count; got += queued) {
    const n = Math.min(queued, count - got);
    await storeQueue(server, 'bob', n, pageSize);
    const done = arrival(n, 300000);
    await server.control('notice', await noticeOf(server, 'bob'));
    await done;
  }
}

function snapshot() {
  const usage = process.memoryUsage();
  let young = 0;
  let old = 0;
  for (const space of v8.getHeapSpaceStatistics()) {
    if (space.space_name === 'new_space') young += space.physical_space_size;
    else old += space.physical_space_size;
  }
  const malloc = bench ? bench.mallocStats() : { inUse: 0, free: 0 };
  return {
    rss: usage.rss, heapUsed: usage.heapUsed, heapTotal: usage.heapTotal,
    young, old, mallocInUse: malloc.inUse, mallocFree: malloc.free,
  };
}

runWithClient('kalvexo-send-memory-bench-', async ({ server, client }) => {
  const chat = client.getChatManager();
  const { listener, arrival } = receiveCounter();
  chat.addListener(listener);
  try {
    await send(chat, warmUp);
    await receive(server, arrival, warmUp);
    await settle();
    const before = snapshot();
    const start = process.hrtime.bigint();
    await send(chat, total);
    const sent = snapshot();
    await settle();
    const afterSends = snapshot();
    await receive(server, arrival, total);
    const loaded = snapshot();
    await settle();
    const after = snapshot();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const mib = (a, b, key) => (a[key] - b[key]) / 1048576;
    const rss = mib(after, before, 'rss');
    const heap = mib(after, before, 'heapUsed');
    const verdict = (ok) => (ok ? 'met' : 'NOT MET');
    console.log('== add-on memory over sends and receptions (%d sends: twins, callbacks, callbacks naming their ' +
      'message; %d text metas received in pages of %d; after a warm-up of %d of each; %s s)',
      total, total, pageSize, warmUp, seconds.toFixed(1));
    console.log(`RSS growth after gc(): ${rss.toFixed(1)} MiB (goal <= ${rssGoal} MiB, ${verdict(rss <= rssGoal)}); ` +
      `V8 heap used ${heap.toFixed(1)} MiB (goal <= ${heapGoal} MiB, ${verdict(heap <= heapGoal)}); ` +
      `V8 heap reserved ${mib(after, before, 'heapTotal').toFixed(1)} MiB; ` +
      `before gc(): RSS ${mib(loaded, before, 'rss').toFixed(1)} MiB`);
    console.log(`of which the sends: RSS ${mib(afterSends, before, 'rss').toFixed(1)} MiB, heap ` +
      `${mib(afterSends, before, 'heapUsed').toFixed(1)} MiB (before gc(): RSS ${mib(sent, before, 'rss').toFixed(1)} MiB, ` +
      `heap ${mib(sent, before, 'heapUsed').toFixed(1)} MiB); the receptions: RSS ` +
      `${mib(after, afterSends, 'rss').toFixed(1)} MiB, heap ${mib(after, afterSends, 'heapUsed').toFixed(1)} MiB`);
    console.log(`the parts: V8's young generation ${mib(after, before, 'young').toFixed(1)} MiB resident ` +
      `(${(after.young / 1048576).toFixed(1)} MiB in all), its other spaces ${mib(after, before, 'old').toFixed(1)} MiB` +
      (bench ? `; allocator in use ${mib(after, before, 'mallocInUse').toFixed(1)} MiB, kept free ` +
        `${mib(after, before, 'mallocFree').toFixed(1)} MiB` : '; allocator counts need the bench module (-DKX_BUILD_BENCH=ON)'));
    console.log(`goal ${verdict(rss <= rssGoal && heap <= heapGoal)}`);
    if (bench) {
      // After the figures: the free pages the allocator kept, given back, tell retention from use.
      bench.mallocTrim();
      console.log(`after the figures, once malloc_trim(0) gave the allocator's free pages back: RSS growth ` +
        `${mib(snapshot(), before, 'rss').toFixed(1)} MiB`);
    }
  } finally {
    chat.removeListener(listener);
  }
});
