'use strict';
// Waiting in the JavaScript tests: for a condition the engine's events make true, and for the
// collector (the caller's gc, exposed with --expose-gc) to have run the finalizers.

// Resolves with check()'s first truthy value, looked at every 5 ms; rejects after timeoutMs.
function waitFor(check, what = 'the condition', timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + timeoutMs;
    const tick = () => {
      const value = check();
      if (value) resolve(value);
      else if (Date.now() > deadline) reject(new Error(`timed out waiting for ${what}`));
      else setTimeout(tick, 5);
    };
    tick();
  });
}

// Runs gc() a few times with turns of the loop between, so finalizers and the records they
// release run.
async function collect(gc, rounds = 6) {
  for (let i = 0; i < rounds; ++i) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
}

module.exports = { waitFor, collect };
