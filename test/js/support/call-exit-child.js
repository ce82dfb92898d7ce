'use strict';
// A process (or worker thread) that ends while a call runs: node call-exit-child.js MODE PORTS
// DIR, PORTS being {"virlo":N,"web":URL}. MODE "call": a connected call, then process.exit();
// "wait": the caller's engine thread waits on a createRtc nobody answers, then process.exit();
// "worker": "wait" in a worker thread, which the main thread then terminates. Prints "exiting
// <ms since the epoch>" just before it ends.
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { world, user, makeCall, connectedCall, sleep } = require('./call-users');

async function run(mode, ports, dir, done) {
  Object.assign(world, { server: { ports: { virlo: ports.virlo } }, web: { url: ports.web }, dir });
  const alice = user('alice', [], { noCreateRtc: mode !== 'call' });
  const bob = user('bob', []);
  if (mode === 'call') {
    await connectedCall(alice, bob);
  } else {
    makeCall(alice, bob);
    // Past the configuration exchange: the engine thread is inside its 3 s wait.
    await sleep(700);
  }
  globalThis.keep = [alice, bob];
  done();
}

if (isMainThread) {
  const [mode, portsText, dir] = process.argv.slice(2);
  const ports = JSON.parse(portsText);
  if (mode === 'worker') {
    const worker = new Worker(__filename, { workerData: { ports, dir } });
    worker.on('message', () => {
      console.log(`exiting ${Date.now()}`);
      worker.terminate();
    });
  } else {
    run(mode, ports, dir, () => {
      console.log(`exiting ${Date.now()}`);
      process.exit(0);
    });
  }
} else {
  run('wait', workerData.ports, workerData.dir, () => parentPort.postMessage('ready'));
}
