'use strict';
// Calls between two users of the loopback chat server, each with a fake media engine behind its
// "KXCallRtcProxyInterface": the call listener's events, the proxy's requests in order, the
// "KXCallRtcListener" reports, the hang-up's report on the wire.
const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert');
const kalvexo = require('../..');
const {
  world, worldHooks, sleep, waitFor, user, makeCall, connectedCall, terminatesTo, contentOf, leave,
} = require('./support/call-users');

const { KXError, KXCallRtcListener, KXCallSessionStatistics, KXCallManagerListener, KXCallConfigs } = kalvexo;

describe('calls with a media engine in JavaScript', () => {
  let log;
  let alice;
  let bob;

  worldHooks('kxnrtc-');

  beforeEach(() => {
    log = world.log;
    alice = user('alice', log);
    bob = user('bob', log);
  });

  afterEach(() => leave([alice, bob]));

  for (const [type, label] of [[0, 'voice'], [1, 'video']]) {
    it(`a ${label} call: set up, stream change, statistics, network loss and return, hang-up`, async () => {
      const { session, incoming, callId } = await connectedCall(alice, bob, type);
      assert.strictEqual(incoming.getIsCaller(), false);
      assert.strictEqual(incoming.getType(), type);
      assert.strictEqual(incoming.getRemoteName(), 'alice');
      await alice.waitEvent('connected');
      await bob.waitEvent('connected');
      assert.strictEqual(session.getStatus(), 3);
      assert.strictEqual(incoming.getStatus(), 4);

      // The caller's media session: createRtc's five arguments, `this` a fresh object.
      const [create] = alice.engine.calls('createRtc');
      assert.strictEqual(create.args.length, 5);
      assert.ok(create.args[0] instanceof KXCallRtcListener);
      assert.deepStrictEqual(create.args.slice(1, 4), [callId, 'bob', type]);
      assert.strictEqual(typeof create.args[4], 'string');
      assert.notStrictEqual(create.receiver, alice.engine.proxy);
      assert.deepStrictEqual(Object.keys(create.receiver), []);
      const [configure] = alice.engine.calls('setRtcConfigure');
      assert.deepStrictEqual(configure.args.slice(0, 3), [callId, type, true]);
      assert.strictEqual(configure.args[3], create.args[4]);
      assert.deepStrictEqual(bob.engine.calls('setRtcConfigure')[0].args.slice(0, 3), [callId, type, false]);
      assert.deepStrictEqual(bob.engine.calls('createRtcAnswer').map((e) => e.args), [[callId]]);
      assert.notStrictEqual(bob.engine.calls('createRtc')[0].args[0], create.args[0]);

      // The callee gets the caller's description before its candidates.
      const remote = bob.engine.calls('setRtcRemoteJson').map((e) => e.args[1]);
      const offerAt = remote.indexOf(`sdp-alice-${callId}-offer`);
      assert.ok(offerAt >= 0, JSON.stringify(remote));
      for (const i of [0, 1]) assert.ok(remote.indexOf(`cand-alice-${i}`) > offerAt, JSON.stringify(remote));

      // A stream change reaches the peer's listener and the own engine.
      const error = new KXError();
      session.update(2, error);
      assert.strictEqual(error.errorCode, 0);
      const changed = await bob.waitEvent('stateChanged');
      assert.deepStrictEqual(changed.args, [2]);
      assert.deepStrictEqual(alice.engine.calls('updateRtc').map((e) => e.args), [[callId, 2]]);
      session.switchCamera();
      assert.deepStrictEqual((await waitFor(() => alice.engine.calls('switchCamera')[0])).args, [callId]);

      // Statistics reported through the listener are the session's own record afterwards.
      const stats = new KXCallSessionStatistics();
      stats.setConnectionRtt(42);
      alice.engine.reportStatistics(callId, stats);
      // The session takes the report on its own queue.
      await waitFor(() => session.getStatistics().getConnectionRtt() === 42, 8000, 'statistics');
      stats.setRemoteVideoFps(25);
      assert.strictEqual(session.getStatistics().getRemoteVideoFps(), 25);

      // Network loss and return.
      alice.engine.reportNetwork(callId, false);
      alice.engine.reportNetwork(callId, true);
      await alice.waitEvent('networkStatusChanged', 2);
      assert.deepStrictEqual(alice.of('networkStatusChanged').map((e) => [e.count, e.args[0]]), [[2, 2], [2, 0]]);

      // The caller hangs up from JavaScript: the report is asked on this thread and answered at once.
      const started = Date.now();
      alice.calls.asyncEndCall(callId, 0);
      assert.ok(Date.now() - started < 500, `asyncEndCall took ${Date.now() - started} ms`);
      const aliceEnd = await alice.waitEvent('ended');
      const bobEnd = await bob.waitEvent('ended');
      for (const end of [aliceEnd, bobEnd]) {
        assert.strictEqual(end.count, 3);
        assert.strictEqual(end.args[0], 0);
        assert.ok(end.args[1] instanceof KXError);
        assert.strictEqual(end.args[1].errorCode, 0);
      }
      assert.deepStrictEqual(alice.engine.calls('getRtcReport').map((e) => e.args), [[callId]]);
      await waitFor(() => bob.engine.calls('endRtc').length === 1);
      const ops = alice.engine.ops();
      assert.ok(ops.indexOf('getRtcReport') < ops.indexOf('endRtc'), ops.join());
      assert.ok(ops.indexOf('createRtc') < ops.indexOf('setRtcConfigure'), ops.join());

      // The report travels in the terminate body.
      const [terminate] = await terminatesTo('bob', 1);
      assert.match(terminate, new RegExp(`session_id: "${callId}"`));
      const content = contentOf(terminate);
      assert.ok(content.includes(`"report-alice-${callId}"`), content);
      assert.ok(content.includes('"op": 107'), content);

      // Events in the engine's order on each side.
      assert.deepStrictEqual(alice.kinds(), ['connected', 'accepted', 'networkStatusChanged',
        'networkStatusChanged', 'ended']);
      assert.deepStrictEqual(bob.kinds(), ['incoming', 'connected', 'accepted', 'stateChanged', 'ended']);
      assert.ok(log.indexOf('alice createRtc') < log.indexOf('bob incoming'), log.join());
    });
  }

  // [server's answer to the call request, end reason, error code]: refusals reach the caller's
  // listener with the engine's reason and the code in a KXError of their own.
  const refusals = [
    [{ result: -706 }, 101, 505],
    [{ result: -707 }, 102, 5],
    [{ result: -708 }, 103, 305],
    [{ result: -709 }, 101, 505],
    [{ online: 2 }, 6, 0],
  ];
  for (const [script, reason, code] of refusals) {
    it(`a call the server answers ${JSON.stringify(script)} ends with ${reason} and code ${code}`, async () => {
      await world.server.control('call', { op: 0, ...script });
      const session = makeCall(alice, bob);
      const end = await alice.waitEvent('ended');
      assert.strictEqual(end.count, 3);
      assert.strictEqual(end.session.getCallId(), session.getCallId());
      assert.notStrictEqual(end.session, session);
      assert.strictEqual(end.args[0], reason);
      assert.ok(end.args[1] instanceof KXError);
      assert.strictEqual(end.args[1].errorCode, code);
      assert.deepStrictEqual(alice.engine.calls('createRtc'), []);
      assert.deepStrictEqual(bob.of('incoming'), []);
    });
  }

  // The first call ping a caller sends after the callee answered, in ms from then.
  async function firstPingAfter(from, to, started, timeoutMs) {
    while (Date.now() - started < timeoutMs) {
      const { entries } = await world.server.control('wait', { kind: 'frame', exchange: 'upload', ns: 'CONFERENCE', count: 0 });
      const ping = entries.find((entry) => {
        const meta = entry.record && entry.record.meta;
        return meta && meta.to.name === to && meta.body && meta.body.content &&
          JSON.parse(meta.body.content).op === 100;
      });
      if (ping) return Date.now() - started;
      await sleep(100);
    }
    throw new Error(`${from} sent no ping to ${to} within ${timeoutMs} ms`);
  }

  it('an options object handed to the manager and changed afterwards paces the next call\'s pings', async () => {
    const mine = new KXCallConfigs();
    alice.calls.setCallConfigs(mine);
    // Changed after the hand-over: the engine reads the very record, not a copy (30 s otherwise).
    mine.setPingInterval(10);
    await connectedCall(alice, bob);
    const elapsed = await firstPingAfter('alice', 'bob', Date.now(), 20000);
    assert.ok(elapsed >= 8500 && elapsed < 20000, `first ping after ${elapsed} ms`);
  });

  it('every registered listener gets an incoming call, each with its own object over the one session', async () => {
    const second = [];
    const listener = new KXCallManagerListener();
    listener.onRecvCallIncoming = function (session) { second.push({ session, receiver: this, count: arguments.length }); };
    bob.calls.addListener(listener);
    const { callId } = await connectedCall(alice, bob);
    const [first] = bob.of('incoming');
    await waitFor(() => second.length === 1);
    assert.strictEqual(second[0].count, 1);
    assert.notStrictEqual(second[0].session, first.session);
    assert.strictEqual(second[0].session.getCallId(), callId);
    assert.strictEqual(second[0].session.getIsCaller(), false);
    assert.deepStrictEqual(Object.keys(second[0].receiver), []);
    assert.notStrictEqual(second[0].receiver, listener);
    // The second object drives the live call.
    const error = new KXError();
    second[0].session.update(0, error);
    assert.strictEqual(error.errorCode, 0);
    await alice.waitEvent('stateChanged');
    bob.calls.removeListener(listener);
  });

  it('the peer\'s hang-up asks for the report on an engine thread: with no getRtcReport the time-out text after 1 s',
    async () => {
      alice.client.logout();
      alice = user('alice', log, { noGetRtcReport: true });
      const { callId } = await connectedCall(alice, bob);
      const started = Date.now();
      bob.calls.asyncEndCall(callId, 0);
      const end = await alice.waitEvent('ended');
      assert.ok(Date.now() - started >= 950, `ended after ${Date.now() - started} ms`);
      assert.strictEqual(end.args[0], 0);
      // Each side's terminate carries its own report.
      const [fromAlice] = await terminatesTo('bob', 1);
      assert.ok(contentOf(fromAlice).includes('"getRtcReport timeout"'));
      const [fromBob] = await terminatesTo('alice');
      assert.ok(contentOf(fromBob).includes(`"report-bob-${callId}"`));
    });
});
