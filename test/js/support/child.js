'use strict';
// A child node whose end the exit tests time: it prints "ending <ms since the epoch>" just before
// it ends, and the test measures from there to the child's exit.
const { spawn } = require('node:child_process');

// Runs node with args; resolves with its exit code and signal, its output and the time from its
// "ending <ms>" line to its exit (null without that line). A child still there after killAfterMs
// is killed, so a hang fails with its signal instead of holding up the run.
function runTimedChild(args, killAfterMs) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.setEncoding('utf8');
    child.stderr.setEncoding('utf8');
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { err += chunk; });
    const killer = setTimeout(() => child.kill('SIGKILL'), killAfterMs);
    child.once('error', reject);
    child.once('exit', (code, signal) => {
      const exited = Date.now();
      clearTimeout(killer);
      const ending = /ending (\d+)/.exec(out);
      resolve({ code, signal, out, err, took: ending ? exited - Number(ending[1]) : null });
    });
  });
}

module.exports = { runTimedChild };
