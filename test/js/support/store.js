'use strict';
// Reading a user's store with the sqlite3 CLI while the engine runs. The store is in write-ahead
// mode, so a reader sees the last commit (from <user>.db-wal) and does not hold up the engine's
// writes; the engine writes behind on its task queues, so read after a pause and wait on the
// engine's own state first where it has one.
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function sql(file, query) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', '-separator', '|', file, query], { encoding: 'utf8' }).trim();
}

// The store of a client's work folder: the one <user>.db of its kalvexoDB folder, found by name.
// Its files are never opened here: closing any descriptor of a file in this process drops the
// locks the engine's SQLite holds on it, and a reader elsewhere would then take a live store for
// closed and fold its write-ahead log away.
function storeIn(work) {
  const folder = path.join(work, 'kalvexoDB');
  const found = fs.readdirSync(folder).filter((name) => name.endsWith('.db'));
  if (found.length !== 1) throw new Error(`store in ${work}: ${found.length} files`);
  return path.join(folder, found[0]);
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

module.exports = { sql, stored, storeIn };
