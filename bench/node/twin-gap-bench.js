'use strict';
// How free the JavaScript thread stays while Promise twins wait: a 10 ms setInterval runs while
// twins wait at a slow loopback service (test/service: a held login reply, a held roaming pull, a
// held group REST reply, a held shared-file download; each alone, then the four at once), and the
// largest gap between its ticks (or between the call and the first tick) is taken for each run.
// The same timer with nothing waiting, in the same run, is the plain form. Goal: the largest gap
// at most 20 ms (the median over the repetitions; the worst run is printed beside it).
//   node bench/node/twin-gap-bench.js [BUILD_DIR]
// KX_BENCH_REPETITIONS (default 5) sets the repetitions; KX_BENCH_HOLD_MS (default 500) the hold.
const fs = require('fs');
const path = require('path');

const buildDir = path.resolve(process.argv[2] || process.env.KX_BUILD_DIR || path.join(__dirname, '..', '..', 'build'));
if (!process.env.KALVEXO_ADDON) process.env.KALVEXO_ADDON = path.join(buildDir, 'kalvexo.node');
const { GroupWorld, kalvexo } = require(path.join(__dirname, '..', '..', 'test', 'js', 'support', 'groups'));
const { loopbackConfigs } = require(path.join(__dirname, '..', '..', 'test', 'js', 'support', 'chat'));

const reps = Number(process.env.KX_BENCH_REPETITIONS) || 5;
const holdMs = Number(process.env.KX_BENCH_HOLD_MS) || 500;
const tickMs = 10;
const goalMs = 20;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;
const verdict = (ok) => (ok ? 'met' : 'NOT MET');

// Runs start() (a Promise, or several) to its end while the timer ticks; the largest gap in ms.
// A wait that ended before the hold did not wait at the service, and its gap would say nothing.
async function largestGap(start) {
  const began = nowMs();
  let last = began;
  let gap = 0;
  const timer = setInterval(() => {
    const now = nowMs();
    gap = Math.max(gap, now - last);
    last = now;
  }, tickMs);
  try {
    await start();
  } finally {
    clearInterval(timer);
  }
  const took = nowMs() - began;
  if (took < holdMs - 20) throw new Error(`settled after ${took.toFixed(0)} ms, before the ${holdMs} ms hold ended`);
  return Math.max(gap, nowMs() - last);
}

async function main() {
  const world = new GroupWorld();
  await world.start();
  const fresh = () => {
    const client = new kalvexo.KXClient(loopbackConfigs(fs.mkdtempSync(path.join(world.dir, 'fresh-')),
      { chatPort: world.chat.ports.virlo, restServer: world.rest.url }));
    world.clients.push(client);
    return client;
  };
  const callback = () => new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());

  // Each held wait: prepare(state) on the JavaScript thread before the timer starts (synchronous
  // forms, the service's script), then twin(state) under the timer.
  const HELD = [
    {
      name: 'token login, the chat server\'s login reply held',
      prepare: async (s) => {
        s.login = fresh();
        await world.chat.control('provision', { delayMs: holdMs });
      },
      twin: (s) => s.login.loginWithTokenAsync('carol', 'tok-carol'),
      after: (s) => s.login.logout(),
    },
    {
      name: 'history fetch, the roaming pull held',
      prepare: (s) => world.chat.control('roam', { action: 'delay', delayMs: holdMs }),
      twin: (s) => s.carol.getChatManager().fetchHistoryMessagesAsync('dave', 0),
    },
    {
      name: 'group details, the REST reply held',
      prepare: (s) => world.reply({ path: `/org/app/chatgroups/${s.gid}`, method: 'GET', delayMs: holdMs,
        body: JSON.stringify({ data: [{ id: s.gid, name: 'team', description: '', owner: 'carol', roles: [],
          permission: 'owner', maxusers: 50, affiliations_count: 1, public: false }] }) }),
      twin: (s) => s.carol.getGroupManager().fetchGroupSpecificationAsync(s.gid),
    },
    {
      name: 'shared-file download of 1 MiB, the transfer held',
      prepare: (s) => world.reply({ path: `/org/app/chatgroups/${s.gid}/share_files/f1`, delayMs: holdMs,
        bodySize: 1 << 20 }),
      twin: (s) => s.carol.getGroupManager().downloadGroupSharedFileAsync(s.gid, path.join(s.carol.work, 'copy.bin'), 'f1',
        callback()),
    },
  ];

  const rows = [];
  try {
    await world.reset();
    const state = { carol: world.user('carol') };
    const error = new kalvexo.KXError();
    state.gid = state.carol.getGroupManager().createGroup('team', '', '', new kalvexo.KXMucSetting(1, 50, false), [], error)
      .groupId();
    if (error.errorCode !== 0) throw new Error(`group creation: ${error.errorCode} ${error.description}`);

    const plain = [];
    const gaps = HELD.map(() => []);
    const together = [];
    const settleAll = (promises) => Promise.allSettled(promises).then((outcomes) => {
      const failed = outcomes.find((o) => o.status === 'rejected');
      if (failed) throw failed.reason;
    });
    const synchronous = [];
    for (let r = 0; r < reps; ++r) {
      plain.push(await largestGap(() => new Promise((resolve) => setTimeout(resolve, holdMs))));
      // For contrast, the synchronous form of the history fetch, which holds the thread.
      await HELD[1].prepare(state);
      synchronous.push(await largestGap(async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
        state.carol.getChatManager().fetchHistoryMessages('dave', 0, new kalvexo.KXError());
      }));
      for (let i = 0; i < HELD.length; ++i) {
        await HELD[i].prepare(state);
        gaps[i].push(await largestGap(() => settleAll([HELD[i].twin(state)]).catch((e) => {
          throw new Error(`${HELD[i].name}: ${e.message} (${e.code})`);
        })));
        if (HELD[i].after) HELD[i].after(state);
      }
      for (const held of HELD) await held.prepare(state);
      together.push(await largestGap(() => settleAll(HELD.map((held) => held.twin(state)))));
      for (const held of HELD) if (held.after) held.after(state);
    }
    const row = (name, values, goal) => {
      const m = median(values);
      rows.push(`  ${name}: largest gap ${m.toFixed(1)} ms, worst run ${Math.max(...values).toFixed(1)} ms` +
        (goal ? ` (goal <= ${goalMs} ms, ${verdict(m <= goalMs)})` : ''));
    };
    row(`nothing waiting, the plain timer for ${holdMs} ms`, plain, false);
    row(`for contrast, the synchronous history fetch, the roaming pull held ${holdMs} ms`, synchronous, false);
    HELD.forEach((held, i) => row(`${held.name} ${holdMs} ms`, gaps[i], true));
    row('the four at once', together, true);
  } finally {
    await world.stop();
  }
  console.log(`== a ${tickMs} ms timer while Promise twins wait at a slow service (medians of ${reps} repetitions)`);
  for (const line of rows) console.log(line);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
