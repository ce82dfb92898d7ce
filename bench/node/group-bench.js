'use strict';
// The group bindings' figures, from the add-on's bench module (build/kalvexo_bench.node):
// medians of interleaved repetitions of groupMembers() on a group of many members and of a plain
// Node-API method building the same array of strings from a vector, and their ratio.
//   node bench/node/group-bench.js [BUILD_DIR]
// KX_BENCH_REPETITIONS (default 5) sets the repetitions, KX_BENCH_MEMBERS (default 10000) the
// group's size.
const path = require('path');

const buildDir = path.resolve(process.argv[2] || process.env.KX_BUILD_DIR || path.join(__dirname, '..', '..', 'build'));
const bench = require(path.join(buildDir, 'kalvexo_bench.node'));
const reps = Number(process.env.KX_BENCH_REPETITIONS) || 5;
const members = Number(process.env.KX_BENCH_MEMBERS) || 10000;
const calls = 200;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Nanoseconds per call of read(), which must give the whole array.
function loop(read) {
  const start = process.hrtime.bigint();
  let length = 0;
  for (let i = 0; i < calls; ++i) length += read().length;
  const ns = Number(process.hrtime.bigint() - start);
  if (length !== calls * members) throw new Error('a call gave the wrong number of names');
  return ns / calls;
}

const group = bench.group(members);
const plain = bench.plain(members);
const engine = () => group.groupMembers();
const bare = () => plain.members();
loop(engine);
loop(bare);
const engineTimes = [];
const plainTimes = [];
for (let r = 0; r < reps; ++r) {
  engineTimes.push(loop(engine));
  plainTimes.push(loop(bare));
}
const e = median(engineTimes);
const p = median(plainTimes);
console.log('== group bindings (medians of %d repetitions)', reps);
console.log(`groupMembers() of a ${members}-member group against a plain Node-API loop over a vector (time per call): ` +
  `${(e / 1e3).toFixed(1)} us vs plain ${(p / 1e3).toFixed(1)} us, ratio ${(e / p).toFixed(2)} (goal <= 1.3)`);
