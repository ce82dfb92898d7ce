'use strict';
// What the tests' child programs make in the temporary folder goes with them, also when a program
// fails or is killed: each folder a program made with tempDir is gone once runProgram resolved.
const { describe, it } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { runProgram } = require('./support/program');

const CHAT = JSON.stringify(path.join(__dirname, 'support', 'chat'));

describe('a child program\'s temporary folders', () => {
  // Each program prints the folder it made, with a file in it, then ends its own way.
  const endings = [
    ['ends', '', { code: 0, signal: null }],
    ['throws', 'throw new Error(\'failed\');', { code: 1, signal: null }],
    ['is killed', 'setInterval(() => {}, 1000);', { code: null, signal: 'SIGKILL' }],
  ];
  for (const [what, ending, ended] of endings) {
    it(`are removed when it ${what}`, async () => {
      const run = await runProgram(`
        const { tempDir } = require(${CHAT});
        const dir = tempDir('kxnguard-');
        require('node:fs').writeFileSync(require('node:path').join(dir, 'store.db'), 'rows');
        console.log(dir);
        ${ending}`, { killAfterMs: 3000 });
      assert.deepStrictEqual({ code: run.code, signal: run.signal }, ended, run.err);
      assert.strictEqual(run.lines.length, 1, run.err);
      assert.strictEqual(fs.existsSync(run.lines[0]), false, `${run.lines[0]} is left`);
    });
  }
});
