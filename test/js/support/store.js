'use strict';
// Reading a user's store with the sqlite3 CLI while the engine runs. The engine writes behind on
// its task queues and sets no busy time-out, so a reader holding the file at the moment of a
// commit makes that write fail: read seldom, after a pause, and wait on the engine's own state
// first where it has one.
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');

function sql(file, query) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-separator', '|', file, query], { encoding: 'utf8' }).trim();
}

// Asserts that query comes to answer expected, read every 250 ms for at most about 10 s.
async function stored(file, query, expected) {
  let actual;
  for (let i = 0; i < 40; ++i) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    actual = sql(file, query);
    if (actual === expected) break;
  }
  assert.strictEqual(actual, expected, query);
}

module.exports = { sql, stored };
