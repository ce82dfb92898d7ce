'use strict';
// "KXCallRtcProxyInterface" and "KXCallRtcListener": what the application's answers do to a call
// (missing, late, false, thrown, given from inside createRtc, two calls at once), the report's
// conversions, the properties and methods with wrong arguments, and what stays alive while a call
// runs (node --expose-gc).
const { describe, it, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('../..');
const { startChatServer, startHttpService } = require('./support/loopback');
const { collect } = require('./support/wait');
const { FakeMediaEngine, LATE_MS } = require('./support/fake-media-engine');
const {
  world, worldHooks, sleep, waitFor, user, makeCall, connectedCall, terminatesTo, contentOf, leave,
} = require('./support/call-users');

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');
const { wrongClass } = require('./support/errors');

const {
  KXError, KXCallRtcListener, KXCallRtcProxyInterface, KXCallManagerListener, KXCallSessionStatistics,
  KXCallConfigs,
} = kalvexo;

let server;
let web;

// A call alice makes that the media engine's answer ends with reason 4, and how long that took.
async function failedCall(alice, bob) {
  const started = Date.now();
  const ends = alice.of('ended').length;
  makeCall(alice, bob);
  const end = await alice.waitEvent('ended', ends + 1, 10000);
  return { reason: end.args[0], ms: Date.now() - started };
}

describe('the RTC proxy and RTC listener', () => {
  let users = [];
  let alice;
  let bob;

  worldHooks('kxnrtcproxy-');

  const join = (name, options) => {
    const u = user(name, world.log, options);
    users.push(u);
    return u;
  };

  beforeEach(() => {
    users = [];
  });

  afterEach(() => leave(users));

  describe('answers to createRtc', () => {
    it('with no createRtc function the call waits out 3 s and ends with 4', async () => {
      alice = join('alice', { noCreateRtc: true });
      bob = join('bob');
      const { reason, ms } = await failedCall(alice, bob);
      assert.strictEqual(reason, 4);
      assert.ok(ms >= 2900, `ended after ${ms} ms`);
      assert.strictEqual(alice.engine.calls('setRtcConfigure').length, 0);
      assert.strictEqual(bob.of('incoming').length, 0);
    });

    it('a late answer ends its call; the next call is decided by its own answer', async () => {
      alice = join('alice');
      bob = join('bob');
      alice.engine.create = 'late';
      const late = await failedCall(alice, bob);
      assert.strictEqual(late.reason, 4);
      assert.ok(late.ms >= LATE_MS - 300, `ended after ${late.ms} ms`);
      alice.engine.create = 'false';
      const refused = await failedCall(alice, bob);
      assert.strictEqual(refused.reason, 4);
      assert.ok(refused.ms < 2500, `the false answer took ${refused.ms} ms`);
      alice.engine.create = 'true';
      await connectedCall(alice, bob);
    });

    it('a description reported from inside createRtc sets the call up without a stall', async () => {
      alice = join('alice');
      bob = join('bob');
      alice.engine.create = 'inside';
      const started = Date.now();
      makeCall(alice, bob);
      await bob.waitEvent('incoming');
      assert.ok(Date.now() - started < 2500, `incoming after ${Date.now() - started} ms`);
    });

    it('a throwing createRtc answers false at once and later requests still arrive', async () => {
      alice = join('alice');
      bob = join('bob');
      alice.engine.create = 'throw';
      const raised = [];
      const onUncaught = (error) => raised.push(error.message);
      const listeners = process.listeners('uncaughtException');
      process.removeAllListeners('uncaughtException');
      process.on('uncaughtException', onUncaught);
      try {
        const { reason, ms } = await failedCall(alice, bob);
        assert.strictEqual(reason, 4);
        assert.ok(ms < 2500, `ended after ${ms} ms`);
      } finally {
        process.removeListener('uncaughtException', onUncaught);
        for (const listener of listeners) process.on('uncaughtException', listener);
      }
      assert.deepStrictEqual(raised, ['createRtc failed']);
      await waitFor(() => alice.engine.calls('endRtc').length >= 1);
    });

    const values = [
      ['a non-empty string', () => 'yes', true],
      ['1', () => 1, true],
      ['an object', () => ({}), true],
      ['a promise', () => Promise.resolve(false), true],
      ['0', () => 0, false],
      ['an empty string', () => '', false],
      ['null', () => null, false],
      ['nothing', () => undefined, false],
    ];
    it('the returned value answers as JavaScript truthiness says', async () => {
      alice = join('alice');
      bob = join('bob');
      for (const [label, value, created] of values) {
        alice.engine.returns = value;
        const ends = alice.of('ended').length;
        const incoming = bob.of('incoming').length;
        makeCall(alice, bob);
        if (created) {
          const call = await bob.waitEvent('incoming', incoming + 1);
          alice.calls.asyncEndCall(call.session.getCallId(), 0);
          await alice.waitEvent('ended', ends + 1);
          assert.strictEqual(alice.of('ended')[ends].args[0], 0, label);
        } else {
          const end = await alice.waitEvent('ended', ends + 1);
          assert.strictEqual(end.args[0], 4, label);
          assert.strictEqual(bob.of('incoming').length, incoming, label);
        }
      }
    });

    it('two calls at once through one proxy each get their own answer', async () => {
      const shared = new FakeMediaEngine('shared', { log: world.log });
      alice = join('alice');
      bob = join('bob');
      const carol = join('carol');
      const dave = join('dave');
      alice.calls.setRtcProxy(shared.proxy);
      carol.calls.setRtcProxy(shared.proxy);
      // Bob's call is created, dave's refused; both wait on the proxy together.
      shared.returns = (listener, callId, remote) => remote === 'bob';
      const first = makeCall(alice, bob);
      const second = makeCall(carol, dave);
      await bob.waitEvent('incoming');
      const end = await carol.waitEvent('ended');
      assert.strictEqual(end.args[0], 4);
      assert.strictEqual(end.session.getCallId(), second.getCallId());
      assert.strictEqual(dave.of('incoming').length, 0);
      assert.strictEqual(alice.of('ended').length, 0);
      assert.deepStrictEqual(shared.calls('createRtc').map((e) => e.args[1]).sort(),
        [first.getCallId(), second.getCallId()].sort());
    });
  });

  it('a call to a callee the server reports offline, with a push, asks sendPushMessage with two strings and a number',
    async () => {
      alice = join('alice');
      bob = join('bob');
      await world.server.control('call', { online: 2, push: 1 });
      alice.calls.getCallConfigs().setIsSendPushIfOffline(true);
      const error = new KXError();
      alice.calls.asyncMakeCall('zed', 1, '', error);
      assert.strictEqual(error.errorCode, 0);
      const push = await waitFor(() => alice.engine.calls('sendPushMessage')[0]);
      assert.deepStrictEqual(push.args, ['alice', 'zed', 1]);
      assert.deepStrictEqual(Object.keys(push.receiver), []);
    });

  describe('getRtcReport', () => {
    const reports = [
      ['its text', undefined, (callId) => `report-alice-${callId}`],
      ['nothing: the string form of undefined', () => undefined, () => 'undefined'],
      ['42: its text', () => 42, () => '42'],
    ];
    it('a hang-up from JavaScript takes the answer at once, converted to text', async () => {
      alice = join('alice');
      bob = join('bob');
      for (const [label, value, text] of reports) {
        alice.engine.reportValue = value;
        const { callId } = await connectedCall(alice, bob);
        const before = (await terminatesTo('bob')).length;
        const bobEnds = bob.of('ended').length;
        const started = Date.now();
        alice.calls.asyncEndCall(callId, 0);
        assert.ok(Date.now() - started < 500, label);
        const terminates = await terminatesTo('bob', before + 1);
        assert.ok(contentOf(terminates[before]).includes(JSON.stringify(text(callId))), label);
        await bob.waitEvent('ended', bobEnds + 1);
      }
    });

    // [who hangs up, where alice's report is asked]
    const throwers = [['alice', 'on this thread'], ['bob', 'on an engine thread']];
    for (const [hangsUp, where] of throwers) {
      it(`a throwing getRtcReport asked ${where} answers the empty text at once; later requests still arrive`,
        async () => {
          alice = join('alice');
          bob = join('bob');
          alice.engine.reportValue = () => { throw new Error('report failed'); };
          const { callId } = await connectedCall(alice, bob);
          const raised = [];
          const onUncaught = (error) => raised.push(error.message);
          const listeners = process.listeners('uncaughtException');
          process.removeAllListeners('uncaughtException');
          process.on('uncaughtException', onUncaught);
          let ms;
          try {
            const started = Date.now();
            (hangsUp === 'alice' ? alice : bob).calls.asyncEndCall(callId, 0);
            await alice.waitEvent('ended');
            ms = Date.now() - started;
            await waitFor(() => raised.length === 1);
          } finally {
            process.removeListener('uncaughtException', onUncaught);
            for (const listener of listeners) process.on('uncaughtException', listener);
          }
          assert.deepStrictEqual(raised, ['report failed']);
          assert.ok(ms < 900, `ended after ${ms} ms`);
          await waitFor(() => alice.engine.calls('endRtc').length === 1);
          // An empty report leaves the terminate without one.
          const [terminate] = await terminatesTo('bob', 1);
          const content = contentOf(terminate);
          assert.ok(!content.includes('rtcrpt'), content);
        });
    }

    it('with no getRtcReport function a hang-up from JavaScript gives the time-out text at once', async () => {
      alice = join('alice', { noGetRtcReport: true });
      bob = join('bob');
      const { callId } = await connectedCall(alice, bob);
      const started = Date.now();
      alice.calls.asyncEndCall(callId, 0);
      assert.ok(Date.now() - started < 500, `asyncEndCall took ${Date.now() - started} ms`);
      const [terminate] = await terminatesTo('bob', 1);
      assert.ok(contentOf(terminate).includes('"getRtcReport timeout"'));
    });
  });

  describe('the objects', () => {
    it('properties are write-only; only a function replaces the stored one', async () => {
      alice = join('alice');
      bob = join('bob');
      const proxy = new KXCallRtcProxyInterface();
      const seen = [];
      proxy.createRtc = () => { seen.push('first'); return true; };
      for (const other of [null, undefined, 'text', 5, {}]) proxy.createRtc = other;
      assert.strictEqual(proxy.createRtc, undefined);
      alice.calls.setRtcProxy(proxy);
      const session = makeCall(alice, bob);
      await waitFor(() => seen.length === 1);
      proxy.createRtc = () => { seen.push('second'); return false; };
      alice.calls.asyncEndCall(session.getCallId(), 0);
      await alice.waitEvent('ended');
      await failedCall(alice, bob);
      assert.deepStrictEqual(seen, ['first', 'second']);

      const listener = new KXCallManagerListener();
      const ended = [];
      listener.onRecvCallEnded = () => ended.push('kept');
      for (const other of ['x', null, undefined]) listener.onRecvCallEnded = other;
      assert.strictEqual(listener.onRecvCallEnded, undefined);
      alice.calls.addListener(listener);
      await failedCall(alice, bob);
      await waitFor(() => ended.length === 1);
      alice.calls.removeListener(listener);
    });

    it('a listener never registered, or removed, hears nothing; one with no functions takes events without effect',
      async () => {
        alice = join('alice');
        bob = join('bob');
        const heard = [];
        const never = new KXCallManagerListener();
        never.onRecvCallEnded = () => heard.push('never');
        const removed = new KXCallManagerListener();
        removed.onRecvCallEnded = () => heard.push('removed');
        alice.calls.addListener(removed);
        alice.calls.removeListener(removed);
        alice.calls.addListener(new KXCallManagerListener());
        alice.engine.create = 'false';
        await failedCall(alice, bob);
        await sleep(50);
        assert.deepStrictEqual(heard, []);
      });

    it('a KXCallRtcListener made with new reports nothing, whatever it is given', async () => {
      alice = join('alice');
      bob = join('bob');
      const detached = new KXCallRtcListener();
      for (const method of Object.getOwnPropertyNames(KXCallRtcListener.prototype)) {
        if (method === 'constructor') continue;
        assert.strictEqual(detached[method]('text'), undefined, method);
        assert.strictEqual(detached[method]({}), undefined, method);
      }
    });

    it('an attached KXCallRtcListener checks its arguments before it reports', async () => {
      alice = join('alice');
      bob = join('bob');
      alice.engine.autoReport = false;
      const session = makeCall(alice, bob);
      const create = await waitFor(() => alice.engine.calls('createRtc')[0]);
      const listener = create.args[0];
      const stats = new KXCallSessionStatistics();
      stats.setConnectionRtt(7);
      const before = session.getStatistics();
      const rows = [
        ['onReceiveLocalSdp', []],
        ['onReceiveLocalSdp', [5]],
        ['onReceiveLocalCandidate', [null]],
        ['onReceiveError', ['text']],
        ['onReceiveCallStatistics', [7]],
      ];
      for (const [method, args] of rows) {
        assert.strictEqual(listener[method](...args), undefined, `${method} ${JSON.stringify(args)}`);
      }
      // Objects of another class, or plain ones, throw the type-tag error and report nothing.
      const wrong = [
        ['onReceiveError', stats, 'KXError'],
        ['onReceiveError', {}, 'KXError'],
        ['onReceiveCallStatistics', new KXError(), 'KXCallSessionStatistics'],
        ['onReceiveCallStatistics', new KXCallConfigs(), 'KXCallSessionStatistics'],
      ];
      for (const [method, arg, expected] of wrong) {
        assert.throws(() => listener[method](arg), wrongClass(expected), method);
      }
      await sleep(50);
      assert.strictEqual(session.getStatistics().getConnectionRtt(), before.getConnectionRtt());
      assert.strictEqual(bob.of('incoming').length, 0);
      // Two strings: only the first is the description.
      assert.strictEqual(listener.onReceiveLocalCandidate('cand-alice-0'), undefined);
      assert.strictEqual(listener.onReceiveLocalSdp(`sdp-alice-${session.getCallId()}-offer`, 'ignored'), undefined);
      await bob.waitEvent('incoming');
      const remote = await waitFor(() => bob.engine.calls('setRtcRemoteJson')[0]);
      assert.strictEqual(remote.args[1], `sdp-alice-${session.getCallId()}-offer`);
      // The statistics object's record becomes the session's.
      assert.strictEqual(listener.onReceiveCallStatistics(stats), undefined);
      await waitFor(() => session.getStatistics().getConnectionRtt() === 7);
      stats.setLocalVideoFps(30);
      assert.strictEqual(session.getStatistics().getLocalVideoFps(), 30);
      const error = new KXError();
      error.setErrorCode(3, 'media');
      assert.strictEqual(listener.onReceiveError(error), undefined);
      assert.strictEqual(listener.onReceiveSetup('up'), undefined);
      await alice.waitEvent('connected');
      assert.strictEqual(listener.onReceiveNetworkDisconnected('ignored'), undefined);
      await alice.waitEvent('networkStatusChanged');
      assert.deepStrictEqual(alice.of('networkStatusChanged')[0].args, [2]);
    });
  });

  describe('lifetime', () => {
    it('a proxy and listeners the application dropped still serve the running call', async () => {
      alice = join('alice');
      bob = join('bob');
      const heard = [];
      let requests;
      (() => {
        // Only the manager holds them now.
        const engine = new FakeMediaEngine('dropped', { log: world.log });
        alice.calls.setRtcProxy(engine.proxy);
        requests = engine.requests;
        const listener = new KXCallManagerListener();
        listener.onRecvCallAccepted = () => heard.push('accepted');
        listener.onRecvCallEnded = (session, reason) => heard.push(`ended ${reason}`);
        alice.calls.addListener(listener);
      })();
      await collect(gc);
      const { callId } = await connectedCall(alice, bob);
      await collect(gc);
      bob.calls.asyncEndCall(callId, 0);
      await waitFor(() => heard.includes('ended 0'));
      await waitFor(() => requests.some((e) => e.op === 'endRtc'));
      assert.deepStrictEqual(heard, ['accepted', 'ended 0']);
      assert.ok(requests.some((e) => e.op === 'getRtcReport'));
    });

    it('a proxy replaced during a call serves that call until it ends; the next call uses the new one', async () => {
      alice = join('alice');
      bob = join('bob');
      let firstRequests;
      let callId;
      await (async () => {
        const first = new FakeMediaEngine('first', { log: world.log });
        alice.calls.setRtcProxy(first.proxy);
        firstRequests = first.requests;
        ({ callId } = await connectedCall(alice, bob));
      })();
      const second = new FakeMediaEngine('second', { log: world.log });
      alice.calls.setRtcProxy(second.proxy);
      await collect(gc);
      const error = new KXError();
      alice.calls.updateCall(callId, 2, error);
      assert.strictEqual(error.errorCode, 0);
      alice.calls.asyncEndCall(callId, 0);
      await alice.waitEvent('ended');
      await waitFor(() => firstRequests.some((e) => e.op === 'endRtc'));
      const forThatCall = firstRequests.filter((e) => e.args[0] === callId || e.args[1] === callId).map((e) => e.op);
      for (const op of ['createRtc', 'updateRtc', 'getRtcReport', 'endRtc']) assert.ok(forThatCall.includes(op), op);
      assert.deepStrictEqual(second.requests, []);
      const [terminate] = await terminatesTo('bob', 1);
      assert.ok(contentOf(terminate).includes(`"report-first-${callId}"`));
      await connectedCall(alice, bob);
      assert.strictEqual(second.calls('createRtc').length, 1);
    });
  });
});

describe('ending the process during a call', () => {
  before(async () => {
    server = await startChatServer();
    web = await startHttpService();
    await server.control('route', { on: true });
  });

  after(async () => {
    await server.stop();
    await web.stop();
  });

  const child = path.join(__dirname, 'support', 'call-exit-child.js');
  for (const [mode, label] of [['call', 'a connected call, by process.exit()'],
    ['wait', 'an engine thread waiting on createRtc, by process.exit()'],
    ['worker', 'an engine thread waiting on createRtc, by a worker\'s terminate()']]) {
    it(`with ${label}: within 3 s, no crash, no JavaScript called on the way out`, async () => {
      const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnrtcexit-'));
      const ports = JSON.stringify({ virlo: server.ports.virlo, web: web.url });
      const result = await new Promise((resolve) => {
        const proc = spawn(process.execPath, [child, mode, ports, work], { stdio: ['ignore', 'pipe', 'inherit'] });
        let out = '';
        proc.stdout.on('data', (chunk) => { out += chunk; });
        proc.on('exit', (code, signal) => resolve({ code, signal, out, endedAt: Date.now() }));
      });
      fs.rmSync(work, { recursive: true, force: true });
      assert.strictEqual(result.signal, null);
      assert.strictEqual(result.code, 0);
      const match = /exiting (\d+)/.exec(result.out);
      assert.ok(match, result.out);
      assert.ok(!/asked for a report/.test(result.out), result.out);
      const ms = result.endedAt - Number(match[1]);
      assert.ok(ms < 3000, `ended ${ms} ms after it was told to`);
    });
  }
});
