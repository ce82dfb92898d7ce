'use strict';
// "KXLog": lines at the four levels, the level, and the functions that receive every line
// through the hand-over: registration, removal, the object's end and the log's own end with the
// last client.
const { describe, it, beforeEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const kalvexo = require('../..');
const { waitFor } = require('./support/wait');

const { KXLog } = kalvexo;

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');

const PREFIX = /^\[\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}:\d{3}\]: /;
let serial = 0;

// A function that keeps the texts of its lines (prefix checked and cut).
function collector() {
  const texts = [];
  const fn = function (line) {
    if (line === 'helloworld') { texts.push(line); return; }
    assert.match(line, PREFIX);
    texts.push(line.replace(PREFIX, ''));
  };
  fn.texts = texts;
  return fn;
}

// Writes a marker through Error (always written) and waits until fn has it; returns the texts
// fn got before it, other markers left out.
async function settle(log, fn) {
  const marker = `marker ${++serial}`;
  log.Error(marker);
  await waitFor(() => fn.texts.includes(marker));
  const index = fn.texts.indexOf(marker);
  return fn.texts.splice(0, index + 1).slice(0, index).filter((text) => !text.startsWith('marker '));
}

describe('KXLog', () => {
  let log;
  beforeEach(() => {
    log = new KXLog();
    log.setLogLevel(0);
  });

  it('calls a new function with "helloworld" at once, with the global object as receiver', async () => {
    const calls = [];
    const fn = function (line) { calls.push([this, line]); };
    const spy = collector();
    log.addLogCallback(spy);
    log.addLogCallback(fn);
    assert.deepStrictEqual(calls, [[globalThis, 'helloworld']]);
    log.Log('plain line');
    assert.strictEqual(calls.length, 1);  // later lines arrive asynchronously
    await settle(log, spy);
    assert.deepStrictEqual(calls.slice(1).map(([receiver]) => receiver === globalThis), [true, true]);
    assert.match(calls[1][1], PREFIX);
    assert.strictEqual(calls[1][1].replace(PREFIX, ''), 'plain line');
    log.removeLogCallback(fn);
    log.removeLogCallback(spy);
  });

  it('registers and removes only with exactly one function', async () => {
    const spy = collector();
    log.addLogCallback(spy);
    let calls = 0;
    const fn = (line) => { if (!line.includes('marker ')) calls += 1; };
    for (const args of [[], ['x'], [fn, 1], [1, fn], [{}]]) {
      assert.strictEqual(log.addLogCallback(...args), undefined);
    }
    assert.strictEqual(calls, 0);
    log.Log('nobody else');
    await settle(log, spy);
    assert.strictEqual(calls, 0);

    log.addLogCallback(fn);
    for (const args of [[], [fn, 1], ['x'], [() => {}]]) log.removeLogCallback(...args);
    log.Log('still registered');
    await settle(log, spy);
    assert.strictEqual(calls, 2);  // "helloworld" and the line
    log.removeLogCallback(fn);
    log.removeLogCallback(spy);
  });

  it('forwards each line once per registration; removing one of two keeps the other', async () => {
    const spy = collector();
    log.addLogCallback(spy);
    const twice = collector();
    log.addLogCallback(twice);
    log.addLogCallback(twice);
    log.Log('one');
    await settle(log, spy);
    await waitFor(() => twice.texts.filter((t) => t === 'one').length === 2);
    log.removeLogCallback(twice);
    twice.texts.length = 0;
    log.Log('two');
    assert.deepStrictEqual(await settle(log, twice), ['two']);
    log.removeLogCallback(twice);
    log.removeLogCallback(spy);
  });

  it('writes strings and numbers, nothing for other kinds', async () => {
    const spy = collector();
    log.addLogCallback(spy);
    spy.texts.length = 0;
    const cases = [
      [['text'], 'text'], [[3.5], '3.5'], [[1234567.0], '1.23457e+06'], [[-2], '-2'],
      [['first', 'ignored'], 'first'], [[''], ''],
      [[true], null], [[], null], [[{}], null], [[null], null], [[[1]], null],
    ];
    for (const [args] of cases) assert.strictEqual(log.Log(...args), undefined);
    const texts = await settle(log, spy);
    assert.deepStrictEqual(texts, cases.filter(([, text]) => text !== null).map(([, text]) => text));
    log.removeLogCallback(spy);
  });

  it('writes each level by the log level', async () => {
    const spy = collector();
    log.addLogCallback(spy);
    const cases = [
      [0, ['debug', 'warn', 'log', 'error']],
      [1, ['warn', 'log', 'error']],
      [2, ['log', 'error']],
      [-1, ['warn', 'log', 'error']],
    ];
    for (const [level, expected] of cases) {
      log.setLogLevel(level);
      assert.strictEqual(log.getLogLevel(), level >>> 0, `level ${level}`);
      await settle(log, spy);
      log.Debug('debug'); log.Warn('warn'); log.Log('log'); log.Error('error');
      assert.deepStrictEqual(await settle(log, spy), expected, `level ${level}`);
    }
    log.setLogLevel(2);
    for (const args of [['1'], [], [true], [{}]]) {
      log.setLogLevel(...args);
      assert.strictEqual(log.getLogLevel(), 2, JSON.stringify(args));
    }
    log.setLogLevel(1, 'extra');
    assert.strictEqual(log.getLogLevel(), 1);
    // One process-wide log: another object sees the same level.
    assert.strictEqual(new KXLog().getLogLevel(), 1);
    log.removeLogCallback(spy);
  });

  it('delivers no line to a removed function, not even one queued before the removal', async () => {
    const spy = collector();
    log.addLogCallback(spy);
    let after = 0;
    let removed = false;
    const fn = () => { if (removed) after += 1; };
    log.addLogCallback(fn);
    // The lines are handed over while this thread is busy; none completes before the removal.
    for (let i = 0; i < 2000; i += 1) log.Log(`queued ${i}`);
    const start = Date.now();
    while (Date.now() - start < 50) { /* the log thread queues the lines meanwhile */ }
    log.removeLogCallback(fn);
    removed = true;
    const texts = await settle(log, spy);
    assert.strictEqual(texts.filter((t) => t.startsWith('queued ')).length, 2000);
    assert.strictEqual(after, 0);
    log.removeLogCallback(spy);
  });

  it('a function that throws is reported as uncaught, and later lines still arrive', () => {
    const root = JSON.stringify(path.join(__dirname, '..', '..'));
    const script = `
      const k = require(${root});
      const caught = []; const seen = [];
      process.on('uncaughtException', (e) => caught.push(e.message));
      const log = new k.KXLog();
      let first = true;
      log.addLogCallback((line) => {
        if (line === 'helloworld') return;
        seen.push(line.replace(/^\\[[^\\]]*\\]: /, ''));
        if (first) { first = false; throw new Error('log fault'); }
        if (seen.length === 2) console.log(JSON.stringify({ caught, seen }));
      });
      log.Log('one'); log.Log('two');
      setTimeout(() => {}, 2000);`;
    const out = execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 15000 });
    assert.deepStrictEqual(JSON.parse(out.trim()), { caught: ['log fault'], seen: ['one', 'two'] });
  });
});

describe('KXLog lifetime', () => {
  it('unregisters every function when the object is collected', async () => {
    const spy = collector();
    const keeper = new KXLog();
    keeper.addLogCallback(spy);
    let calls = 0;
    (() => {
      const dropped = new KXLog();
      const fn = () => { calls += 1; };
      dropped.addLogCallback(fn);
      dropped.addLogCallback(fn);
      dropped.Log('before');
    })();
    for (let i = 0; i < 3; i += 1) {
      gc();
      await new Promise((resolve) => setImmediate(resolve));
    }
    await settle(keeper, spy);
    const seen = calls;
    for (let i = 0; i < 100; i += 1) keeper.Log(`after ${i}`);
    await settle(keeper, spy);
    assert.strictEqual(calls, seen);
    assert.ok(seen <= 4, `${seen} calls`);  // at most "helloworld" and "before", twice each
    keeper.removeLogCallback(spy);
  });

  it('keeps its functions across the log\'s end with the last client', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnlog-'));
    try {
      const log = new KXLog();
      const spy = collector();
      log.addLogCallback(spy);
      log.setLogLevel(2);
      (() => {
        // The last client: its end destroys the process-wide log.
        const client = new kalvexo.KXClient(new kalvexo.KXChatConfigs(dir, dir, 'org#app'));
        void client;
      })();
      // A fresh log starts at level 0: seeing it proves the old one was destroyed.
      await waitFor(() => {
        gc();
        return log.getLogLevel() === 0;
      });
      await settle(log, spy);  // the client's own lines
      log.Log('on the fresh log');
      assert.deepStrictEqual(await settle(log, spy), ['on the fresh log']);
      log.removeLogCallback(spy);
      log.Log('removed');
      log.Error('removed');
      await new Promise((resolve) => setTimeout(resolve, 50));
      assert.deepStrictEqual(spy.texts, []);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  for (const how of ['terminate()', 'process.exit()']) {
    it(`a worker's functions are unregistered when it ends by ${how}, while lines still flow`, () => {
      const root = JSON.stringify(path.join(__dirname, '..', '..'));
      const worker = `
        const k = require(${root});
        const { parentPort } = require('node:worker_threads');
        const log = new k.KXLog();
        let got = 0;
        log.addLogCallback(() => { got += 1; if (got === 50) parentPort.postMessage('receiving'); });
        parentPort.on('message', () => process.exit(0));`;
      const script = `
        const k = require(${root});
        const { Worker } = require('node:worker_threads');
        const log = new k.KXLog();
        const mine = [];
        log.addLogCallback((line) => mine.push(line));
        const flood = setInterval(() => { for (let i = 0; i < 200; i += 1) log.Log('line ' + i); }, 1);
        const w = new Worker(${JSON.stringify(worker)}, { eval: true });
        w.once('message', () => {
          if (${JSON.stringify(how)} === 'terminate()') w.terminate(); else w.postMessage('exit');
        });
        w.once('exit', () => setTimeout(() => {
          clearInterval(flood);
          const before = mine.length;
          log.Error('main still hears');
          setTimeout(() => {
            console.log(JSON.stringify({ main: mine.length > before && mine[mine.length - 1].endsWith('main still hears') }));
          }, 200);
        }, 200));`;
      const out = execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 20000 });
      assert.deepStrictEqual(JSON.parse(out.trim().split('\n').pop()), { main: true });
    });
  }
});
