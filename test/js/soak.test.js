'use strict';
// The soak (bench/soak/soak.js) in a run of 12 s without logouts or silences: it drives the four
// users through the public API, finds every store as it should be and exits 0.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const soak = path.join(__dirname, '..', '..', 'bench', 'soak', 'soak.js');

test('a short soak sends, receives, recalls and finds every store as it should be', () => {
  const run = spawnSync(process.execPath, ['--expose-gc', soak, '--minutes', '0.2', '--burst', '300',
    '--relogin-every', '0', '--silence-every', '0', '--drain', '20'], { encoding: 'utf8', timeout: 60000 });
  const output = `exit ${run.status} ${run.signal || ''}\n${run.stdout}\n${run.stderr}`;
  assert.strictEqual(run.status, 0, output);
  assert.match(run.stdout, /acknowledged \d{3,} \(without an id 0\), failed 0, bursts [1-9]\d*\n/, output);
  assert.match(run.stdout, /duplicates 0, not sent by the soak 0\n/, output);
  assert.match(run.stdout, /attachments: sent (\d+), downloaded and equal \1, bad 0\n/, output);
  assert.match(run.stdout, /recalls: receiver there [1-9]\d*, receiver away 0, failed 0; reported (\d+) \(of the recalled: receiver there \1,/, output);
  assert.match(run.stdout, /unhandled rejections: 0\n/, output);
  assert.match(run.stdout, /\n {2}every message stored once at its receiver, in order, recalled ones gone, none new or delivering\n/, output);
  assert.match(run.stdout, /slope per 10 minutes, whole run: RSS MiB/, output);
});
