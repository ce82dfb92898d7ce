'use strict';
// createRtc round trips through the RTC proxy against a plain thread-safe function with a
// condition-variable answer, in the bench module (build/kalvexo_bench.node). Runs the two
// interleaved, prints the median time per round trip of each and their ratio (goal <= 1.5).
// node bench/node/rtc-bench.js [round trips per run (5000)] [runs (7)]
const path = require('node:path');

const bench = require(path.join(__dirname, '..', '..', process.env.KX_BUILD_DIR || 'build', 'kalvexo_bench.node'));

const trips = Number(process.argv[2] || 5000);
const runs = Number(process.argv[3] || 7);

const proxy = new bench.KXCallRtcProxyInterface();
proxy.createRtc = () => true;
const answer = () => true;

const once = (start, ...args) => new Promise((resolve) => start(...args, trips, resolve));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

(async () => {
  // The hand-over alone does not keep the process running.
  const keepAlive = setInterval(() => {}, 1000);
  const proxied = [];
  const plain = [];
  await once(bench.proxyRoundTrips, proxy);  // warm-up
  await once(bench.plainRoundTrips, answer);
  for (let i = 0; i < runs; ++i) {
    proxied.push(await once(bench.proxyRoundTrips, proxy) / trips);
    plain.push(await once(bench.plainRoundTrips, answer) / trips);
  }
  const ratio = median(proxied) / median(plain);
  console.log(`createRtc round trip: ${(median(proxied) / 1000).toFixed(2)} us, plain: ` +
    `${(median(plain) / 1000).toFixed(2)} us, ratio ${ratio.toFixed(2)} (goal <= 1.5)`);
  clearInterval(keepAlive);
})();
