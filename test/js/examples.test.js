'use strict';
// The programs of examples/ run against the loopback services as a reader would run them: each
// exits 0 within its time limit and prints the steps that show it did what it says.
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const path = require('node:path');

const EXAMPLES = path.join(__dirname, '..', '..', 'examples');

// Each example with lines its output must contain, in this order.
const CASES = [
  ['messaging.js', [
    'alice: logged in',
    'bob: logged in',
    'bob <- alice: "Hello Bob"',
    'alice <- bob: "Hello Alice"',
    'alice: history with bob, 2 messages: alice: Hello Bob | bob: Hello Alice',
    'bob: logged out',
    'services: stopped',
  ]],
  ['group-file.js', [
    'alice: created group "Trip"',
    'bob: members alice, bob',
    'alice: uploaded itinerary.txt, 76000 bytes',
    'bob: shared files itinerary.txt from alice',
    'bob: downloaded 76000 bytes, as uploaded',
    'services: stopped',
  ]],
  ['call.js', [
    'bob: alice is calling',
    'alice, bob: in the call',
    'services: stopped',
  ]],
];

// Runs a program to its end (killed after limitMs); resolves with its status and output.
function run(file, limitMs) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [file], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => { stdout += chunk; });
    child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
    child.once('exit', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, stdout, stderr });
    });
  });
}

for (const [name, expected] of CASES) {
  test(`examples/${name} runs to its end and exits 0`, async () => {
    // A few seconds each on an idle machine; the limit leaves room for a loaded one.
    const result = await run(path.join(EXAMPLES, name), 20000);
    const shown = `exit ${result.status} ${result.signal || ''}\n${result.stdout}\n${result.stderr}`;
    assert.strictEqual(result.status, 0, shown);
    const lines = result.stdout.split('\n');
    let at = 0;
    for (const line of expected) {
      const found = lines.indexOf(line, at);
      assert.ok(found >= 0, `missing, or out of order: ${line}\n${shown}`);
      at = found + 1;
    }
  });
}
