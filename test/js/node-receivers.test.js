'use strict';
// Every getter, setter and method of every exported class, borrowed onto an object it was not
// made for (another class's object, a prototype, an object without a native part, a plain
// object), throws a TypeError and changes nothing. The walk runs in a child process
// (support/receivers-walk.js), so a crash fails this test with its signal and the step it died in.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const WALK = path.join(__dirname, 'support', 'receivers-walk.js');
// Far beyond the walk's few seconds; a call that waits on garbage would otherwise hang the run.
const LIMIT_MS = 120000;

// Runs the walk; resolves with its exit code, signal, last step, problems and closing line.
function walk(dir) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--expose-gc', WALK, dir], { stdio: ['ignore', 'pipe', 'pipe'] });
    let pending = '';
    let step = null;
    let done = null;
    let timedOut = false;
    const problems = [];
    let err = '';
    const take = (line) => {
      if (line.startsWith('step ')) step = line.slice(5);
      else if (line.startsWith('problem ')) problems.push(JSON.parse(line.slice(8)));
      else if (line.startsWith('done ')) done = line;
    };
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      const lines = (pending + chunk).split('\n');
      pending = lines.pop();
      lines.forEach(take);
    });
    child.stderr.on('data', (chunk) => { err = (err + chunk).slice(-4000); });
    const killer = setTimeout(() => { timedOut = true; child.kill('SIGKILL'); }, LIMIT_MS);
    child.once('error', reject);
    child.once('close', (code, signal) => {
      clearTimeout(killer);
      if (pending) take(pending);
      resolve({ code, signal, step, problems, done, timedOut, err });
    });
  });
}

describe('receivers of the exported classes', () => {
  let dir;
  before(() => { dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnreceivers-')); });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  it('refuse every borrowed getter, setter and method with a TypeError, changing nothing',
    { timeout: LIMIT_MS + 30000 }, async () => {
      const result = await walk(dir);
      const ended = result.timedOut ? `hung (killed after ${LIMIT_MS} ms)`
        : result.signal ? `died of ${result.signal}` : `exited with ${result.code}`;
      assert.ok(result.done && result.code === 0 && !result.signal,
        `the walk ${ended} in step "${result.step}"\n${result.err}`);
      assert.deepStrictEqual(result.problems.slice(0, 20), [], `${result.problems.length} wrong answers`);
      assert.match(result.done, / 0 problems$/);
    });
});
