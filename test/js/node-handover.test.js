'use strict';
// The hand-over from native threads to the JavaScript thread, driven through its own test
// add-on (build/kalvexo_handover_test.node).
const { describe, it } = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const ADDON = path.join(__dirname, '..', '..', process.env.KX_BUILD_DIR || 'build', 'kalvexo_handover_test.node');

// Runs a scenario in its own process (the counters are process-wide) and returns its JSON line.
function scenario(source) {
  const out = execFileSync(process.execPath, ['-e', source], {
    env: { ...process.env, ADDON }, encoding: 'utf8', timeout: 20000,
  });
  const lines = out.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
}

const waitFor = `
function waitFor(check) {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + 10000;
    const tick = () => check() ? resolve() : Date.now() > deadline ? reject(new Error('timed out')) : setTimeout(tick, 5);
    tick();
  });
}`;

describe('hand-over', () => {
  it('delivers the records of every thread in the order each posted them', () => {
    const result = scenario(`
      const h = require(process.env.ADDON); ${waitFor}
      const seen = [[], [], []];
      h.setListener((thread, seq) => seen[thread].push(seq));
      h.post(10000, 3);
      waitFor(() => seen.every((s) => s.length === 10000)).then(() => {
        const ordered = seen.every((s) => s.every((v, i) => v === i));
        console.log(JSON.stringify({ ordered, stats: h.stats() }));
      });`);
    assert.strictEqual(result.ordered, true);
    assert.strictEqual(result.stats.completed, 30000);
    assert.strictEqual(result.stats.destroyed, 30000);
    assert.strictEqual(result.stats.refused, 0);
  });

  it('runs the ticks and microtasks a listener queued before the next record', () => {
    // The first record holds the JavaScript thread until all are posted, so they wait back to back.
    const result = scenario(`
      const h = require(process.env.ADDON); ${waitFor}
      const order = []; let first = true;
      h.setListener((thread, seq) => {
        if (first) {
          first = false;
          const deadline = Date.now() + 5000;
          while (h.stats().posted < 3 && Date.now() < deadline) {}
        }
        order.push('call ' + seq);
        process.nextTick(() => order.push('tick ' + seq));
        Promise.resolve().then(() => order.push('microtask ' + seq));
      });
      h.post(3);
      waitFor(() => order.length === 9).then(() => console.log(JSON.stringify({ order })));`);
    assert.deepStrictEqual(result.order, [0, 1, 2].flatMap((seq) => [`call ${seq}`, `tick ${seq}`, `microtask ${seq}`]));
  });

  it('never makes a posting thread wait for JavaScript', () => {
    // The first record holds the JavaScript thread until every post has returned.
    const result = scenario(`
      const h = require(process.env.ADDON); ${waitFor}
      let first = true; let allPostedWhileHeld = false; let count = 0;
      h.setListener(() => {
        count++;
        if (!first) return;
        first = false;
        const deadline = Date.now() + 5000;
        while (h.stats().posted < 20000 && Date.now() < deadline) {}
        allPostedWhileHeld = h.stats().posted === 20000;
      });
      h.post(20000);
      waitFor(() => count === 20000).then(() => console.log(JSON.stringify({ allPostedWhileHeld })));`);
    assert.strictEqual(result.allPostedWhileHeld, true);
  });

  it('reports a throwing listener as an uncaught exception and delivers the later records', () => {
    const result = scenario(`
      const h = require(process.env.ADDON); ${waitFor}
      const caught = []; const seen = [];
      process.on('uncaughtException', (e) => caught.push(e.message));
      h.setListener((thread, seq) => { seen.push(seq); if (seq === 1) throw new Error('listener fault'); });
      h.post(5);
      waitFor(() => seen.length === 5 && caught.length === 1).then(() =>
        console.log(JSON.stringify({ caught, seen, stats: h.stats() })));`);
    assert.deepStrictEqual(result.caught, ['listener fault']);
    assert.deepStrictEqual(result.seen, [0, 1, 2, 3, 4]);
    assert.strictEqual(result.stats.destroyed, 5);
  });

  it('after release frees what is posted without calling JavaScript', () => {
    const result = scenario(`
      const h = require(process.env.ADDON); ${waitFor}
      let calls = 0;
      h.setListener(() => { calls++; });
      h.release();
      h.post(1000);
      waitFor(() => h.stats().posted === 1000).then(() => setTimeout(() =>
        console.log(JSON.stringify({ calls, stats: h.stats() })), 50));`);
    assert.strictEqual(result.calls, 0);
    assert.strictEqual(result.stats.refused, 1000);
    assert.strictEqual(result.stats.destroyed, 1000);
  });

  for (const how of ['process.exit()', 'terminate()', 'its end']) {
    it(`frees the records left when a worker ends by ${how}, calling no JavaScript`, () => {
      const result = scenario(`
        const { Worker } = require('node:worker_threads'); ${waitFor}
        const h = require(process.env.ADDON);
        const how = ${JSON.stringify(how)};
        const worker = new Worker(\`
          const { parentPort } = require('node:worker_threads');
          const h = require(process.env.ADDON);
          h.setListener(() => {});
          h.post(100000, 2);
          if (\${JSON.stringify(how)} === 'process.exit()') process.exit(0);
          parentPort.postMessage('posting');\`, { eval: true });
        worker.on('message', () => { if (how === 'terminate()') worker.terminate(); });
        worker.on('exit', () => {
          waitFor(() => h.stats().posted === 200000 && h.stats().destroyed === h.stats().created)
            .then(() => console.log(JSON.stringify(h.stats())));
        });`);
      assert.strictEqual(result.posted, 200000);
      assert.strictEqual(result.created, 200000);
      assert.strictEqual(result.destroyed, 200000);
    });
  }

  it('lets the main thread exit by process.exit() while threads still post', () => {
    const out = execFileSync(process.execPath, ['-e', `
      const h = require(process.env.ADDON);
      h.setListener(() => {});
      h.post(1000000, 2);
      setTimeout(() => { console.log('exiting'); process.exit(0); }, 20);`],
    { env: { ...process.env, ADDON }, encoding: 'utf8', timeout: 20000 });
    assert.strictEqual(out.trim(), 'exiting');
  });
});
