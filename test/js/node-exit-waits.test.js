'use strict';
// A worker blocked in a synchronous engine call whose answer the loopback services hold (a
// login, a REST request, a transfer, an acknowledgement or a roaming pull) does not hold up the
// process: process.exit() on the main thread, or terminate() of the worker, ends it within 3 s,
// although the engine's own time-outs for those waits are 30 s and more. The same for a Promise
// twin's wait on the environment's threads, whose Promise then never settles.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startChatServer, startHttpService } = require('./support/loopback');
const { runTimedChild } = require('./support/child');
const { CASES, ENDS } = require('./support/exit-waits-child');

const CHILD = path.join(__dirname, 'support', 'exit-waits-child.js');

// Runs the child; resolves with its exit code and signal, its output and the time from its
// "ending <ms>" line to its exit. A child still there after 20 s is killed.
function run(args) {
  return runTimedChild([CHILD, ...args], 20000);
}

describe('a worker blocked in an engine wait', () => {
  let chat;
  let rest;
  let dir;
  let ports;
  before(async () => {
    chat = await startChatServer();
    rest = await startHttpService();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnexitwaits-'));
    ports = JSON.stringify({ virlo: chat.ports.virlo, chatControl: chat.ports.control, rest: rest.url });
  });
  after(async () => {
    await chat.stop();
    await rest.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  for (const name of Object.keys(CASES)) {
    for (const end of ENDS) {
      it(`${name}: ends within 3 s by ${end}`, async () => {
        await chat.control('reset');
        await rest.control('reset');
        const result = await run([name, end, ports, dir]);
        assert.strictEqual(result.signal, null, `killed; ${result.out} ${result.err}`);
        assert.strictEqual(result.code, 0, result.err);
        assert.notStrictEqual(result.took, null, result.out);
        if (end === 'terminate') assert.match(result.out, /terminated/);
        assert.ok(result.took < 3000, `took ${result.took} ms`);
        assert.doesNotMatch(result.err, /settled:/);
      });
    }
  }
});
