'use strict';
// The add-on process's memory per received message: 100,000 text metas pushed by the loopback chat
// server in pages of 200 to a JavaScript listener that drops them, then gc(); the RSS growth over
// the same process after a warm-up and one round of 20,000, divided by the messages (goal: at most
// 50 B a message). The first round's growth is the reserve the process reaches once (the
// allocator's arenas and V8's heap at their working size) and is printed apart. Also prints the V8
// heap's part (used and reserved), the growth right after the last page, before gc(), and, with
// the bench module (build/kalvexo_bench.node), the allocator's bytes in use and kept free, and the
// same figure for a plain Node-API add-on making and dropping as many wrapped messages in pages in
// a process of its own (the floor of any add-on).
// The metas are built and sent to the server by a helper process, so that the figure holds only
// what receiving keeps, not the 20,000-meta requests of the bench's own making.
//   node --expose-gc bench/node/memory-bench.js [BUILD_DIR]   (the add-on that index.js loads)
const { fork } = require('child_process');
const fs = require('fs');
const path = require('path');

// KX_MEMORY_MESSAGES (default 100,000) sets the measured messages: a leak grows with them, a
// reserve stays flat.
const total = Number(process.env.KX_MEMORY_MESSAGES) || 100000;
const round = 20000;
const warmUp = 5000;
const pageSize = 200;

const buildDir = path.resolve(process.argv[2] || process.env.KX_BUILD_DIR || path.join(__dirname, '..', '..', 'build'));
const mode = process.argv[3] || 'addon';

if (typeof global.gc !== 'function') {
  console.error('memory-bench.js needs node --expose-gc');
  process.exit(1);
}

function loadBench() {
  try {
    return require(path.join(buildDir, 'kalvexo_bench.node'));
  } catch {
    return null;
  }
}

// The resident bytes of anonymous memory and of mapped files (for the most part the node binary's
// code, paged in when first run), from the kernel's summary of the process's mappings.
function residentParts() {
  const kB = {};
  try {
    for (const line of fs.readFileSync('/proc/self/smaps_rollup', 'utf8').split('\n')) {
      const match = /^(Rss|Anonymous):\s+(\d+) kB/.exec(line);
      if (match) kB[match[1]] = Number(match[2]);
    }
  } catch {
    return { anon: 0, file: 0 };  // not Linux
  }
  return { anon: kB.Anonymous * 1024, file: (kB.Rss - kB.Anonymous) * 1024 };
}

function snapshot(bench) {
  return { ...process.memoryUsage(), ...residentParts(), malloc: bench && bench.mallocStats() };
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

// The warm-up, one round whose growth is the reserve reached once (the allocator's arenas and V8's
// heap at their working size, code paged in), then the measured rounds of receive(count): the
// growth of each figure a message over them.
async function measureRounds(receive, bench) {
  await receive(warmUp);
  await settle();
  const start = snapshot(bench);
  await receive(round);
  await settle();
  const before = snapshot(bench);
  for (let got = 0; got < total; got += round) await receive(Math.min(round, total - got));
  const loaded = process.memoryUsage();
  await settle();
  const after = snapshot(bench);
  const per = (a, b, key) => (a[key] - b[key]) / total;
  const mib = (a, b, key) => (a[key] - b[key]) / 1048576;
  const figures = {
    reserve: mib(before, start, 'rss'),
    reserveHeap: mib(before, start, 'heapTotal'),
    reserveFile: mib(before, start, 'file'),
    rss: per(after, before, 'rss'),
    heapUsed: per(after, before, 'heapUsed'),
    heapTotal: per(after, before, 'heapTotal'),
    external: per(after, before, 'external'),
    anon: per(after, before, 'anon'),
    file: per(after, before, 'file'),
    loaded: per(loaded, before, 'rss'),
  };
  if (bench) {
    figures.reserveInUse = mib(before.malloc, start.malloc, 'inUse');
    figures.reserveFree = mib(before.malloc, start.malloc, 'free');
    figures.mallocInUse = per(after.malloc, before.malloc, 'inUse');
    figures.mallocFree = per(after.malloc, before.malloc, 'free');
    // What of the growth is the allocator's free memory in whole pages: what it gives back when asked.
    bench.mallocTrim();
    figures.trimmed = (process.memoryUsage().rss - start.rss) / 1048576;
  }
  return figures;
}

// The plain form, in this process: the bench module's wrapped messages in pages of pageSize.
async function plainFloor() {
  const bench = loadBench();
  const { text } = require('./chat-queue');
  const keepAlive = setInterval(() => {}, 1000);
  const receive = (count) => new Promise((resolve) => {
    let got = 0;
    bench.heldReceive(count, pageSize, text, (list) => {
      got += list.length;
      if (got >= count) resolve();
    });
  });
  const figures = await measureRounds(receive, bench);
  clearInterval(keepAlive);
  process.send(figures);
}

// The helper process: queues count metas for bob at the server's control port on each request.
function queueHelper() {
  const { storeQueue } = require('./chat-queue');
  const { control } = require(path.join(__dirname, '..', '..', 'test', 'js', 'support', 'loopback'));
  process.on('message', async ({ port, count }) => {
    await storeQueue({ control: (route, body) => control(port, route, body) }, 'bob', count, pageSize);
    process.send({ queued: count });
  });
}

function child(childMode) {
  return fork(__filename, [buildDir, childMode], { execArgv: ['--expose-gc'] });
}

// The helper's next message; rejected if it ends first.
function reply(helper) {
  return new Promise((resolve, reject) => {
    const onExit = (code) => reject(new Error(`helper exited with ${code}`));
    helper.once('exit', onExit);
    helper.once('message', (message) => {
      helper.off('exit', onExit);
      resolve(message);
    });
  });
}

async function addonFigure({ server, client }) {
  const { noticeOf, receiveCounter } = require('./chat-queue');
  const bench = loadBench();
  const queuer = child('queue');
  const chat = client.getChatManager();
  const { listener, arrival } = receiveCounter();
  chat.addListener(listener);
  const receive = async (count) => {
    const queued = reply(queuer);
    queuer.send({ port: server.ports.control, count });
    await queued;
    const done = arrival(count, 300000);
    await server.control('notice', await noticeOf(server, 'bob'));
    await done;
  };
  let figures;
  try {
    figures = await measureRounds(receive, bench);
  } finally {
    chat.removeListener(listener);
    queuer.kill();
  }

  let floor = null;
  if (bench) {
    const plain = child('plain');
    floor = await reply(plain);
    plain.kill();
  }

  const b = (value) => `${value.toFixed(1)} B`;
  const mib = (value) => `${value.toFixed(1)} MiB`;
  console.log('== add-on memory per received message (%d text metas in pages of %d, after a warm-up of %d and one round of %d)',
    total, pageSize, warmUp, round);
  console.log(`RSS growth after gc(): ${b(figures.rss)} a message (goal <= 50 B, ${figures.rss <= 50 ? 'met' : 'NOT MET'}); ` +
    `V8 heap used ${b(figures.heapUsed)} (reserved ${b(figures.heapTotal)}), external ${b(figures.external)}; ` +
    `anonymous ${b(figures.anon)}, mapped files ${b(figures.file)}; before gc() ${b(figures.loaded)}`);
  console.log(`the first round's reserve, reached once: ${mib(figures.reserve)} ` +
    `(${b(figures.reserve * 1048576 / round)} a message of that round): V8 heap reserved ${mib(figures.reserveHeap)}, ` +
    `mapped files ${mib(figures.reserveFile)}` +
    (bench ? `, allocator in use ${mib(figures.reserveInUse)} and kept free ${mib(figures.reserveFree)}` : ''));
  if (bench) {
    console.log(`allocator over the measured rounds: in use ${b(figures.mallocInUse)}, kept free ${b(figures.mallocFree)}; ` +
      `the growth from before the first round once malloc_trim(0) gave the free pages back ${mib(figures.trimmed)}`);
    console.log(`plain Node-API floor (as many wrapped messages in pages, its own process): RSS growth after gc() ` +
      `${b(floor.rss)} a message (anonymous ${b(floor.anon)}, mapped files ${b(floor.file)}; V8 heap reserved ` +
      `${b(floor.heapTotal)}; allocator in use ${b(floor.mallocInUse)}, kept free ${b(floor.mallocFree)}); ` +
      `its first round's reserve ${mib(floor.reserve)}; from before it, after malloc_trim(0) ${mib(floor.trimmed)}`);
  } else {
    console.log('allocator counts and the plain floor need the bench module (-DKX_BUILD_BENCH=ON)');
  }
}

if (mode === 'queue') queueHelper();
else if (mode === 'plain') plainFloor();
else require('./chat-queue').runWithClient('kalvexo-memory-bench-', addonFigure);
