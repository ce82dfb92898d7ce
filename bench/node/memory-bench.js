'use strict';
// The add-on process's memory per received message: 100,000 text metas pushed by the loopback chat
// server in pages of 200 to a JavaScript listener that drops them, then gc(); the RSS growth over
// the same process after a warm-up round, divided by the messages (goal: at most 50 B a message).
// Also prints the V8 heap's part (used and reserved) and the growth right after the last page,
// before gc().
//   node --expose-gc bench/node/memory-bench.js   (the add-on that index.js loads, build/kalvexo.node)
const { storeQueue, noticeOf, receiveCounter, runWithClient } = require('./chat-queue');

const total = 100000;
const round = 20000;
const warmUp = 5000;
const pageSize = 200;

if (typeof global.gc !== 'function') {
  console.error('memory-bench.js needs node --expose-gc');
  process.exit(1);
}

// Full collections with turns of the event loop between them, so finalisers run and the native
// objects they release are gone.
async function settle() {
  for (let i = 0; i < 4; ++i) {
    global.gc();
    await new Promise((resolve) => setImmediate(resolve));
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function measure({ server, client }) {
  const chat = client.getChatManager();
  const { listener, arrival } = receiveCounter();
  chat.addListener(listener);
  const receive = async (count) => {
    await storeQueue(server, 'bob', count, pageSize);
    const done = arrival(count, 300000);
    await server.control('notice', await noticeOf(server, 'bob'));
    await done;
  };

  await receive(warmUp);
  await settle();
  const before = process.memoryUsage();
  for (let got = 0; got < total; got += round) await receive(Math.min(round, total - got));
  const loaded = process.memoryUsage();
  await settle();
  const after = process.memoryUsage();
  chat.removeListener(listener);

  const per = (a, b, key) => (a[key] - b[key]) / total;
  const rss = per(after, before, 'rss');
  console.log('== add-on memory per received message (%d text metas in pages of %d, after a warm-up of %d)',
    total, pageSize, warmUp);
  console.log(`RSS growth after gc(): ${rss.toFixed(1)} B a message (goal <= 50 B, ${rss <= 50 ? 'met' : 'NOT MET'}); ` +
    `V8 heap used ${per(after, before, 'heapUsed').toFixed(1)} B (reserved ${per(after, before, 'heapTotal').toFixed(1)} B), ` +
    `external ${per(after, before, 'external').toFixed(1)} B; ` +
    `before gc() ${per(loaded, before, 'rss').toFixed(1)} B`);
}

runWithClient('kalvexo-memory-bench-', measure);
