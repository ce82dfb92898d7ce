'use strict';
// The add-on's figures, from its benchmark module (build/kalvexo_bench.node): medians of
// interleaved repetitions of the add-on's form and the plain Node-API form of the same work, and
// their ratio against its goal.
//   node bench/node/run.js [BUILD_DIR]
// KX_BENCH_REPETITIONS (default 5) sets the repetitions, KX_BENCH_EVENTS (default 10000) the events
// of one delivery run.
const path = require('path');

const buildDir = path.resolve(process.argv[2] || process.env.KX_BUILD_DIR || path.join(__dirname, '..', '..', 'build'));
const bench = require(path.join(buildDir, 'kalvexo_bench.node'));
const reps = Number(process.env.KX_BENCH_REPETITIONS) || 5;
const events = Number(process.env.KX_BENCH_EVENTS) || 10000;
const calls = 1000000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Nanoseconds from the start until the listener has the last of count events.
function deliver(raise, count) {
  return new Promise((resolve) => {
    let seen = 0;
    const start = process.hrtime.bigint();
    raise(count, (messages) => {
      if (messages.length !== 1) throw new Error('expected one message per event');
      if (++seen === count) resolve(Number(process.hrtime.bigint() - start));
    });
  });
}

// The add-on's form: a chat listener with its onReceiveMessages.
function raiseThroughListener(count, onReceiveMessages) {
  const listener = new bench.KXChatManagerListener();
  listener.onReceiveMessages = onReceiveMessages;
  bench.raiseReceiveMessages(count, listener);
}

function callLoop(object) {
  const start = process.hrtime.bigint();
  let length = 0;
  for (let i = 0; i < calls; ++i) length += object.msgId().length;
  const ns = Number(process.hrtime.bigint() - start);
  if (length === 0) throw new Error('no text returned');
  return ns;
}

async function main() {
  // The hand-over does not keep the process running: this does while events are on their way.
  const keepAlive = setInterval(() => {}, 1000);
  const rows = [];
  // A warm-up round of each form, then the repetitions interleaved as the machine may be shared.
  await deliver(raiseThroughListener, events);
  await deliver(bench.plainReceiveMessages, events);
  const engine = [];
  const plain = [];
  for (let r = 0; r < reps; ++r) {
    engine.push(await deliver(raiseThroughListener, events));
    plain.push(await deliver(bench.plainReceiveMessages, events));
  }
  rows.push([`${events} onReceiveMessages events of one message, engine thread to listener (time)`,
    median(engine), median(plain), '<= 1.5']);

  const message = bench.message();
  const length = message.msgId().length;
  const bare = bench.bareMessage(length);
  const unwrapped = bench.unwrappedMessage(length);
  const checked = bench.checkedMessage(length);
  const registered = bench.registeredMessage(length);
  const classMade = bench.classMessage(length);
  callLoop(message);
  callLoop(bare);
  callLoop(unwrapped);
  callLoop(checked);
  callLoop(registered);
  callLoop(classMade);
  const method = [];
  const bareMethod = [];
  const unwrappedMethod = [];
  const checkedMethod = [];
  const registeredMethod = [];
  const classMethod = [];
  for (let r = 0; r < reps; ++r) {
    method.push(callLoop(message));
    bareMethod.push(callLoop(bare));
    unwrappedMethod.push(callLoop(unwrapped));
    checkedMethod.push(callLoop(checked));
    registeredMethod.push(callLoop(registered));
    classMethod.push(callLoop(classMade));
  }
  rows.push([`msg.msgId() against a bare method, a text of ${length} characters (time per call)`,
    median(method) / calls, median(bareMethod) / calls, '<= 2']);
  // What msg.msgId() cannot shed: the host's unwrap of its receiver (the message's lock and the
  // copy of its id come on top); and the price of a type-tag check beside it.
  rows.push(['  the bare method with the unwrap of its receiver, the floor of a wrapped object\'s method (time per call)',
    median(unwrappedMethod) / calls, median(bareMethod) / calls, '']);
  rows.push(['  the same as a prototype method of a class, the host checking the receiver is of it (time per call)',
    median(classMethod) / calls, median(bareMethod) / calls, '']);
  rows.push(['  the bare method with a type-tag check and the unwrap (time per call)',
    median(checkedMethod) / calls, median(bareMethod) / calls, '']);
  rows.push(['  the bare method with the unwrap and a look-up in a registry of 100,000 live objects (time per call)',
    median(registeredMethod) / calls, median(bareMethod) / calls, '']);

  clearInterval(keepAlive);

  console.log('== add-on (medians of %d repetitions)', reps);
  for (const [what, e, p, goal] of rows) {
    const unit = e > 1e6 ? [(e / 1e6).toFixed(2), (p / 1e6).toFixed(2), 'ms'] : [e.toFixed(1), p.toFixed(1), 'ns'];
    const verdict = goal ? `, ${e / p <= Number(goal.replace('<=', '')) ? 'met' : 'NOT MET'}` : '';
    console.log(`${what}: ${unit[0]} ${unit[2]} vs plain ${unit[1]} ${unit[2]}, ratio ${(e / p).toFixed(2)}${goal ? ` (goal ${goal}${verdict})` : ''}`);
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
