'use strict';
// The add-on end to end against the raw protocol client of the bench module
// (build/kalvexo_bench.node, bench/kxbenchrawclient.h) on the same loopback chat server in the same
// run, both logged in at once, each figure beside its goal:
// - receive: 20,000 text metas queued in pages of 200, a NOTICE, then the pulls to the last page:
//   to a JavaScript listener's onReceiveMessages, against the raw client pulling, parsing every
//   frame and reading every body (goal: rate at least 0.5 of the raw one);
// - send -> onSuccess p50, one at a time, against raw send -> ack p50 + one fdatasync p50 in the
//   user's folder (goal: at most 2 times);
// - the time sendMessage holds the JavaScript thread: one at a time, in a burst of 5,000 sends in a
//   row (goal: median at most 100 us a call in both) and the burst in all (goal: at most 0.5 s).
//   node bench/node/e2e-bench.js [BUILD_DIR]
// KX_BENCH_REPETITIONS (default 5) sets the receive repetitions.
const path = require('path');

const buildDir = path.resolve(process.argv[2] || process.env.KX_BUILD_DIR || path.join(__dirname, '..', '..', 'build'));
const bench = require(path.join(buildDir, 'kalvexo_bench.node'));
const kalvexo = require(path.join(__dirname, '..', '..'));
const { text, storeQueue, noticeOf, receiveCounter, runWithClient } = require('./chat-queue');

const reps = Number(process.env.KX_BENCH_REPETITIONS) || 5;
const messages = 20000;
const pageSize = 200;
const alone = 200;
const burst = 5000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}
const nowNs = () => process.hrtime.bigint();
const since = (start) => Number(nowNs() - start);
const verdict = (ok) => (ok ? 'met' : 'NOT MET');

function newCallback(onDone) {
  const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
  callback.onSuccess = () => onDone(true);
  callback.onFail = () => onDone(false);
  return callback;
}

async function measure({ server, client, dir }) {
  const raw = bench.rawLogin(server.ports.virlo, 'carol');
  const chat = client.getChatManager();

  // ---- receive
  const { listener, arrival } = receiveCounter();
  const engineNs = [];
  const cppNs = [];
  const rawNs = [];
  for (let r = 0; r <= reps; ++r) {  // the first round warms up
    await storeQueue(server, 'bob', messages, pageSize);
    const done = arrival(messages, 120000);
    chat.addListener(listener);
    const notice = await noticeOf(server, 'bob');
    const start = nowNs();
    await server.control('notice', notice);
    await done;
    const engine = since(start);
    chat.removeListener(listener);
    // The same client through a C++ listener: the JavaScript hand-over is all that differs.
    await storeQueue(server, 'bob', messages, pageSize);
    const cppTime = bench.cppReceive(chat, server.ports.control, JSON.stringify(await noticeOf(server, 'bob')), messages);
    await storeQueue(server, 'carol', messages, pageSize);
    const rawTime = bench.rawReceive(raw, server.ports.control, JSON.stringify(await noticeOf(server, 'carol')), messages);
    if (r > 0) {
      engineNs.push(engine);
      cppNs.push(cppTime);
      rawNs.push(rawTime);
    }
  }
  const rate = (ns) => Math.round(messages / (ns / 1e9));
  const receiveRatio = median(rawNs) / median(engineNs);
  const cppRatio = median(rawNs) / median(cppNs);
  const handOverRatio = median(cppNs) / median(engineNs);

  // ---- send, one at a time: the call alone and send -> onSuccess
  const callUs = [];
  const successUs = [];
  // The first 50 rounds are not timed, and the raw client sends 500 untimed before them:
  // otherwise the engine's case, running first, pays the server's first calls of its upload path.
  const warmUp = 50;
  bench.rawSendAck(raw, 'dave', 500);
  for (let i = 0; i < warmUp + alone; ++i) {
    const message = kalvexo.createSendMessage('bob', 'dave', new kalvexo.KXTextMessageBody(text), 0);
    let resolveDone;
    let heard = 0n;
    const done = new Promise((resolve) => { resolveDone = resolve; });
    // The time is taken in onSuccess itself: the promise's continuation comes after it.
    message.setCallback(newCallback((ok) => { heard = nowNs(); resolveDone(ok); }));
    const start = nowNs();
    chat.sendMessage(message);
    const call = since(start) / 1e3;
    if (!await done) throw new Error('a send failed');
    if (i < warmUp) continue;
    callUs.push(call);
    successUs.push(Number(heard - start) / 1e3);
  }
  const rawAckUs = bench.rawSendAck(raw, 'dave', 1000);
  const syncUs = bench.fdatasyncP50(path.join(dir, 'fdatasync.bench'), 200);
  const sendRatio = median(successUs) / (rawAckUs + syncUs);

  // ---- send, a burst of 5,000 in a row
  let finished = 0;
  let failed = 0;
  let allDone = () => {};
  const burstCallUs = [];
  const burstMessages = [];
  for (let i = 0; i < burst; ++i) {
    const message = kalvexo.createSendMessage('bob', 'dave', new kalvexo.KXTextMessageBody(text), 0);
    message.setCallback(newCallback((ok) => {
      if (!ok) ++failed;
      if (++finished === burst) allDone();
    }));
    burstMessages.push(message);
  }
  const burstStart = nowNs();
  for (const message of burstMessages) {
    const start = nowNs();
    chat.sendMessage(message);
    burstCallUs.push(since(start) / 1e3);
  }
  const burstMs = since(burstStart) / 1e6;
  const outcomes = new Promise((resolve) => {
    allDone = resolve;
    if (finished === burst) resolve();
    setTimeout(resolve, 120000).unref();
  });
  await outcomes;
  const burstAllMs = since(burstStart) / 1e6;

  const aloneCall = median(callUs);
  const burstCall = median(burstCallUs);
  console.log('== add-on end to end against a raw protocol client on the same server (medians of %d repetitions)', reps);
  console.log(`receive, ${messages} text metas in pages of ${pageSize}, to a JavaScript listener: ` +
    `${rate(median(engineNs))} messages/s vs raw ${rate(median(rawNs))} messages/s, ratio ${receiveRatio.toFixed(2)} ` +
    `(goal >= 0.5, ${verdict(receiveRatio >= 0.5)})`);
  console.log(`  the same client through a C++ listener: ${rate(median(cppNs))} messages/s, ratio ${cppRatio.toFixed(2)} ` +
    `vs raw; the JavaScript listener's rate against it ${handOverRatio.toFixed(2)} (the hand-over's share)`);
  console.log(`send -> onSuccess p50, one at a time: ${(median(successUs) / 1e3).toFixed(2)} ms vs raw send -> ack ` +
    `${rawAckUs.toFixed(0)} us + one fdatasync ${syncUs.toFixed(0)} us, ratio ${sendRatio.toFixed(2)} ` +
    `(goal <= 2, ${verdict(sendRatio <= 2)})`);
  console.log(`sendMessage on the JavaScript thread, one at a time: median ${aloneCall.toFixed(1)} us a call ` +
    `(goal <= 100 us, ${verdict(aloneCall <= 100)})`);
  console.log(`sendMessage on the JavaScript thread, ${burst} in a row: median ${burstCall.toFixed(1)} us a call ` +
    `(goal <= 100 us, ${verdict(burstCall <= 100)}, mean ${(burstMs * 1e3 / burst).toFixed(1)} us), ` +
    `${(burstMs / 1e3).toFixed(2)} s in all ` +
    `(goal <= 0.5 s, ${verdict(burstMs <= 500)}); every outcome after ${(burstAllMs / 1e3).toFixed(2)} s` +
    `${finished < burst ? ` (only ${finished} of ${burst})` : ''}${failed ? `, ${failed} failed` : ''}`);
}

runWithClient('kalvexo-e2e-bench-', measure);
