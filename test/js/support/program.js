'use strict';
// A test program in a child node of its own (with the collector exposed), so nothing of the
// test's process keeps the program's event loop running.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// Runs script; onLine(line) hears each line it prints as it comes. Resolves with its exit code,
// signal, lines and standard error; a child still there after killAfterMs is killed, so a
// program that never ends fails with its signal. The program's temporary folder (os.tmpdir(),
// so tempDir's folders) is one of its own, removed once it ended, however it ended.
function runProgram(script, { onLine = () => {}, killAfterMs = 20000 } = {}) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnprogram-'));
  const removeScratch = () => fs.rmSync(scratch, { recursive: true, force: true });
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--expose-gc', '-e', script],
      { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, TMPDIR: scratch } });
    const lines = [];
    let partial = '';
    let err = '';
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      const parts = (partial + chunk).split('\n');
      partial = parts.pop();
      for (const line of parts) {
        lines.push(line);
        onLine(line);
      }
    });
    child.stderr.on('data', (chunk) => { err += chunk; });
    const killer = setTimeout(() => child.kill('SIGKILL'), killAfterMs);
    child.once('error', (error) => {
      clearTimeout(killer);
      removeScratch();
      reject(error);
    });
    child.once('exit', (code, signal) => {
      clearTimeout(killer);
      removeScratch();
      resolve({ code, signal, lines, err });
    });
  });
}

module.exports = { runProgram };
