'use strict';
// "KXCallback" shares held by engine requests, driven through the callback test add-on
// (build/kalvexo_callback_test.node): the object stays alive while any share is held, even
// with no JavaScript reference, gets every report, and is released once when the last share
// drops on a native thread.
const { describe, it } = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const ADDON = path.join(__dirname, '..', '..', process.env.KX_BUILD_DIR || 'build', 'kalvexo_callback_test.node');

function scenario(source) {
  const out = execFileSync(process.execPath, ['--expose-gc', '-e', source], {
    env: { ...process.env, ADDON }, encoding: 'utf8', timeout: 20000,
  });
  const lines = out.trim().split('\n');
  return JSON.parse(lines[lines.length - 1]);
}

const prelude = `
const a = require(process.env.ADDON);
function waitFor(check) {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + 10000;
    const tick = () => check() ? resolve() : Date.now() > deadline ? reject(new Error('timed out')) : setTimeout(tick, 5);
    tick();
  });
}
async function collect() {
  for (let i = 0; i < 4; i += 1) { global.gc(); await new Promise((r) => setImmediate(r)); }
}
const finalized = [];
const registry = new FinalizationRegistry((name) => finalized.push(name));
const reports = [];
function callback(name) {
  const cb = new a.KXCallback(new a.KXCallbackObserverHandle());
  cb.onSuccess = function () { reports.push([name, 'success', Object.keys(this).length]); };
  cb.onFail = (e) => reports.push([name, 'fail', e.errorCode, e.description]);
  cb.onProgress = (p) => reports.push([name, 'progress', p]);
  registry.register(cb, name);
  return cb;
}`;

describe('KXCallback shared with the engine', () => {
  const cases = [
    // [what, shares taken, extra copies of the last share, failing]
    ['one share', 1, 0, false],
    ['several requests, one share each', 5, 0, false],
    ['one share copied into several requests', 1, 7, true],
  ];
  for (const [what, shares, copies, fail] of cases) {
    it(`${what}: alive while held, every report, released once`, () => {
      const result = scenario(`${prelude}
        (async () => {
          a.hold(callback('cb'), ${shares});
          a.copy(${copies});
          await collect();
          const whileHeld = finalized.length;
          a.fire(${fail});
          const expected = ${(shares + copies) * 2};
          await waitFor(() => reports.length === expected);
          await collect();
          const afterReports = finalized.length;
          a.drop();
          await collect();
          await waitFor(() => finalized.length > 0);
          await collect();
          console.log(JSON.stringify({ whileHeld, afterReports, finalized, reports }));
        })();`);
      assert.strictEqual(result.whileHeld, 0);
      assert.strictEqual(result.afterReports, 0);
      assert.deepStrictEqual(result.finalized, ['cb']);
      const total = shares + copies;
      const progress = result.reports.filter((r) => r[1] === 'progress');
      const ends = result.reports.filter((r) => r[1] !== 'progress');
      assert.deepStrictEqual(progress, Array(total).fill(['cb', 'progress', 50]));
      assert.deepStrictEqual(ends, Array(total).fill(fail ? ['cb', 'fail', 206, 'kicked'] : ['cb', 'success', 0]));
    });
  }

  it('a share dropped after the JavaScript side ended is freed without calling JavaScript', () => {
    const result = scenario(`${prelude}
      a.hold(callback('cb'), 3);
      process.on('exit', () => { a.fire(); a.drop(); });
      console.log(JSON.stringify({ ok: true }));`);
    assert.deepStrictEqual(result, { ok: true });
  });
});
