'use strict';
// The chat-room listener bridge's figure, from the add-on's bench module
// (build/kalvexo_bench.node): medians of interleaved repetitions of a flood of
// onMemberJoinedChatroom events posted from a native thread through "KXChatroomManagerListener"
// and the hand-over to a JavaScript function, and of a plain thread-safe function carrying the same
// room (as a wrapped object of a bare class carrying the type tag of every binding object) and names
// from a native thread to a JavaScript function, and their ratio against its goal; then the ratio
// against the same plain form with untagged objects.
//   node bench/node/chatroom-bench.js [BUILD_DIR]
// KX_BENCH_REPETITIONS (default 5) sets the repetitions, KX_BENCH_EVENTS (default 10000) the
// events of one flood.
const path = require('path');

const buildDir = path.resolve(process.argv[2] || process.env.KX_BUILD_DIR || path.join(__dirname, '..', '..', 'build'));
const bench = require(path.join(buildDir, 'kalvexo_bench.node'));
const reps = Number(process.env.KX_BENCH_REPETITIONS) || 5;
const events = Number(process.env.KX_BENCH_EVENTS) || 10000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Nanoseconds from the start of a flood to its last event heard in JavaScript.
function bridgeFlood() {
  return new Promise((resolve, reject) => {
    const listener = new bench.KXChatroomManagerListener();
    let heard = 0;
    let start;
    listener.onMemberJoinedChatroom = function (room, member) {
      if (typeof member !== 'string') reject(new Error('an event with the wrong arguments'));
      if (++heard === events) {
        if (room.chatroomId() !== 'bench-room') reject(new Error('an event with the wrong room'));
        const ns = Number(process.hrtime.bigint() - start);
        bench.done(listener);
        resolve(ns);
      }
    };
    start = process.hrtime.bigint();
    bench.flood(listener, events);
  });
}

function plainFlood(tagged = false) {
  return new Promise((resolve, reject) => {
    let heard = 0;
    let start;
    const heardOne = function (room, member) {
      if (typeof room !== 'object' || typeof member !== 'string') reject(new Error('an event with the wrong arguments'));
      if (++heard === events) resolve(Number(process.hrtime.bigint() - start));
    };
    start = process.hrtime.bigint();
    bench.plainFlood(heardOne, events, tagged);
  });
}

(async () => {
  // The hand-over does not keep the process running; this timer does while the floods run.
  const keepAlive = setInterval(() => {}, 1000);
  await bridgeFlood();
  await plainFlood();
  await plainFlood(true);
  const bridgeTimes = [];
  const plainTimes = [];
  const taggedTimes = [];
  for (let r = 0; r < reps; ++r) {
    bridgeTimes.push(await bridgeFlood());
    plainTimes.push(await plainFlood());
    taggedTimes.push(await plainFlood(true));
  }
  clearInterval(keepAlive);
  const b = median(bridgeTimes);
  const p = median(plainTimes);
  const t = median(taggedTimes);
  console.log('== chat-room listener bridge (medians of %d repetitions)', reps);
  // The goal is set against the plain loop whose objects carry the type tag every binding object
  // carries; the untagged plain loop shows what the tag itself costs.
  const ratio = b / t;
  console.log(`a flood of ${events} onMemberJoinedChatroom events from a native thread to a JavaScript listener ` +
    `against a plain thread-safe-function loop whose objects carry the binding's type tag (whole flood): ` +
    `${(b / 1e6).toFixed(2)} ms vs plain ${(t / 1e6).toFixed(2)} ms, ratio ${ratio.toFixed(2)} ` +
    `(goal <= 1.3, ${ratio <= 1.3 ? 'met' : 'NOT MET'})`);
  console.log(`  the same against the plain loop with untagged objects: plain ${(p / 1e6).toFixed(2)} ms, ` +
    `ratio ${(b / p).toFixed(2)}`);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
