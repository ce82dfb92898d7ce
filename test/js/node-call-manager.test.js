'use strict';
// "KXCallManager" against the loopback chat server and HTTP service: argument tables, the shared
// call options, calls the engine refuses or that stay in set-up, conference tickets and
// invitations (reaching the peer's "KXCallConferenceListener"), media requests.
const { describe, it, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('../..');
const { startChatServer, startHttpService } = require('./support/loopback');
const { waitFor, collect } = require('./support/wait');
const { loopbackConfigs } = require('./support/chat');

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');
const { wrongClass } = require('./support/errors');

const {
  KXClient, KXError, KXCallManager, KXCallConfigs, KXCallSession, KXCallManagerListener,
  KXCallRtcProxyInterface, KXCallConferenceListener,
} = kalvexo;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxncall-'));
let server;
let web;

function newClient(name) {
  const work = fs.mkdtempSync(path.join(dir, name));
  return new KXClient(loopbackConfigs(work, { chatPort: server.ports.virlo, restServer: web.url }));
}

function loggedIn(name) {
  const client = newClient(name);
  assert.strictEqual(client.loginWithToken(name, 'tok-' + name).errorCode, 0);
  return client;
}

function presetError() {
  const error = new KXError();
  error.setErrorCode(7, 'untouched');
  return error;
}

const errorOf = (error) => [error.errorCode, error.description];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The CONFERENCE metas uploaded so far, as {seq, body, content}.
async function conferences(since = 0) {
  const { entries } = await server.control('wait', { kind: 'frame', ns: 'CONFERENCE', count: 0, since });
  return entries.filter((entry) => entry.record && entry.record.meta).map((entry) => {
    const body = entry.record.meta.body;
    return { seq: entry.seq, body, content: body.content ? JSON.parse(body.content) : {} };
  });
}

async function lastSeq() {
  const { entries } = await server.control('wait', { count: 0 });
  return entries.length ? entries[entries.length - 1].seq : 0;
}

async function webRequests() {
  return (await fetch(web.url + '/__control/requests')).json();
}

describe('KXCallManager', () => {
  let alice;
  let bob;
  let calls;

  before(async () => {
    server = await startChatServer();
    web = await startHttpService();
    alice = loggedIn('alice');
    bob = loggedIn('bob');
    calls = alice.getCallManager();
  });

  after(async () => {
    alice.logout();
    bob.logout();
    await server.stop();
    await web.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  beforeEach(async () => {
    await server.control('reset', { keepConnections: true });
    await web.control('reset');
  });

  // A test that stopped half-way leaves its call running: the next test's call would displace it
  // with a BUSY terminate of its own.
  afterEach(() => calls.forceEndAllCall());

  it('defines its seventeen methods in order, under the chat manager\'s name', () => {
    assert.strictEqual(KXCallManager.name, 'KXChatManager');
    assert.deepStrictEqual(Object.getOwnPropertyNames(KXCallManager.prototype).filter((n) => n !== 'constructor' && !n.endsWith('Async')), [
      'addListener', 'removeListener', 'clearListeners', 'setRtcProxy', 'setCallConfigs', 'getCallConfigs',
      'asyncMakeCall', 'asyncAnswerCall', 'asyncEndCall', 'updateCall', 'forceEndAllCall',
      'setCallConferenceListener', 'removeCallConferenceListener', 'confCreatorGetTicketFromServer',
      'confMemberGetTicketFromServer', 'inviteUserToJoinConference', 'requestMediaFromServer',
    ]);
  });

  it('an object made in JavaScript answers undefined and sends nothing', async () => {
    const detached = new KXCallManager('ignored');
    const error = presetError();
    const since = await lastSeq();
    const invocations = [
      ['addListener', new KXCallManagerListener()], ['removeListener', new KXCallManagerListener()],
      ['clearListeners'], ['setRtcProxy', new KXCallRtcProxyInterface()], ['setCallConfigs', new KXCallConfigs()],
      ['getCallConfigs'], ['asyncMakeCall', 'bob', 0, '', error], ['asyncAnswerCall', 'id', error],
      ['asyncEndCall', 'id', 0], ['updateCall', 'id', 0, error], ['forceEndAllCall'],
      ['setCallConferenceListener', new KXCallConferenceListener()], ['removeCallConferenceListener'],
      ['confCreatorGetTicketFromServer', 'c', 'p', error], ['confMemberGetTicketFromServer', 'c', 'p', error],
      ['inviteUserToJoinConference', 'c', 'bob', 'p', 'x', error], ['requestMediaFromServer', 2, '{}', error],
    ];
    for (const [method, ...args] of invocations) assert.strictEqual(detached[method](...args), undefined, method);
    assert.deepStrictEqual(errorOf(error), [7, 'untouched']);
    assert.deepStrictEqual(await conferences(since), []);
  });

  it('wrong counts and kinds answer undefined, call nothing and leave the error object alone', async () => {
    const error = presetError();
    const since = await lastSeq();
    const invocations = [
      ['asyncMakeCall', 'bob', 0, ''],
      ['asyncMakeCall', 'bob', '1', '', error],
      ['asyncMakeCall', 'bob', 0, 5, error],
      ['asyncMakeCall', 1, 0, '', error],
      ['asyncMakeCall', 'bob', 0, '', 'error'],
      ['asyncAnswerCall', 'id'],
      ['asyncAnswerCall', 5, error],
      ['asyncEndCall', 'id'],
      ['asyncEndCall', 'id', '0'],
      ['updateCall', 'id', 2],
      ['updateCall', 'id', '2', error],
      ['confCreatorGetTicketFromServer', 'c', 'p'],
      ['confCreatorGetTicketFromServer', 'c', 1, error],
      ['confMemberGetTicketFromServer', 'c', null, error],
      ['inviteUserToJoinConference', 'c', 'bob', 'p', error],
      ['inviteUserToJoinConference', 'c', 'bob', 'p', 1, error],
      ['requestMediaFromServer', '2', '{}', error],
      ['requestMediaFromServer', 2, {}, error],
      ['addListener'], ['addListener', 'listener'], ['removeListener', 1], ['setRtcProxy'],
      ['setCallConfigs', 'configs'], ['setCallConferenceListener', true],
    ];
    for (const [method, ...args] of invocations) {
      assert.strictEqual(calls[method](...args), undefined, `${method} ${args.length}`);
    }
    assert.deepStrictEqual(errorOf(error), [7, 'untouched']);
    assert.deepStrictEqual(await conferences(since), []);
    assert.deepStrictEqual(await webRequests(), []);
  });

  it('an object of another class throws a TypeError naming the expected one and changes nothing', async () => {
    const configs = calls.getCallConfigs();
    configs.setVideoKbps(300);
    const since = await lastSeq();
    const stranger = new KXCallConfigs();
    stranger.setVideoKbps(999);
    const invocations = [
      [['asyncMakeCall', 'bob', 0, '', stranger], 'KXError'],
      [['asyncAnswerCall', 'id', {}], 'KXError'],
      [['updateCall', 'id', 0, new KXCallSession()], 'KXError'],
      [['confCreatorGetTicketFromServer', 'c', 'p', []], 'KXError'],
      [['confMemberGetTicketFromServer', 'c', 'p', stranger], 'KXError'],
      [['inviteUserToJoinConference', 'c', 'bob', 'p', 'x', stranger], 'KXError'],
      [['requestMediaFromServer', 2, '{}', stranger], 'KXError'],
      [['setCallConfigs', new KXError()], 'KXCallConfigs'],
      [['setCallConfigs', {}], 'KXCallConfigs'],
      [['addListener', stranger], 'KXCallManagerListener'],
      [['removeListener', {}], 'KXCallManagerListener'],
      [['setRtcProxy', new KXCallConferenceListener()], 'KXCallRtcProxyInterface'],
      [['setCallConferenceListener', new KXCallRtcProxyInterface()], 'KXCallConferenceListener'],
    ];
    for (const [[method, ...args], expected] of invocations) {
      assert.throws(() => calls[method](...args), wrongClass(expected),
        method);
    }
    assert.strictEqual(calls.getCallConfigs().getVideoKbps(), 300);
    assert.deepStrictEqual(await conferences(since), []);
    assert.deepStrictEqual(await webRequests(), []);
  });

  it('shares one options record with the engine, never a copy', async () => {
    const first = calls.getCallConfigs();
    const second = bob.getCallManager().getCallConfigs();
    const again = alice.getCallManager().getCallConfigs('ignored');
    assert.notStrictEqual(first, again);
    first.setVideoKbps(512);
    assert.strictEqual(again.getVideoKbps(), 512);
    assert.strictEqual(second.getVideoKbps(), 0, 'another client has its own record');

    // A record given to the engine: setters on that object change what the next call reads.
    const mine = new KXCallConfigs();
    calls.setCallConfigs(mine, 'extra');
    mine.setAudioKbps(48);
    assert.strictEqual(calls.getCallConfigs().getAudioKbps(), 48);
    assert.strictEqual(first.getVideoKbps(), 512, 'the former record is left as it was');

    await server.control('call', { op: 0, silent: true, times: 2 });
    const sent = [];
    for (const push of [true, false]) {
      mine.setIsSendPushIfOffline(push);
      const since = await lastSeq();
      const error = new KXError();
      const session = calls.asyncMakeCall('bob', 0, '', error);
      assert.strictEqual(error.errorCode, 0);
      const request = await waitForConference(since, ofCall(session, (c) => c.content.op === 0));
      sent.push(request.content.push);
      calls.asyncEndCall(session.getCallId(), 0);
    }
    assert.deepStrictEqual(sent, [1, 0]);
  });

  // The first `count` CONFERENCE metas since `since` that `match` accepts, once they are there.
  async function waitForConferences(since, match, count) {
    for (let i = 0; i < 300; ++i) {
      const found = (await conferences(since)).filter(match);
      if (found.length >= count) return found;
      await sleep(10);
    }
    throw new Error(`fewer than ${count} such conferences`);
  }

  async function waitForConference(since, match) {
    return (await waitForConferences(since, match, 1))[0];
  }

  // Only the session's own metas: one of a call an earlier test left behind is not this call's.
  const ofCall = (session, match) => (c) => c.body.session_id === session.getCallId() && match(c);

  // [remote name, call type, error code]: refusals return a detached session.
  const refusals = [
    ['', 0, 101],
    ['   ', 1, 101],
    ['alice', 0, 101],
    [' alice ', 0, 101],
  ];
  for (const [remote, type, code] of refusals) {
    it(`asyncMakeCall(${JSON.stringify(remote)}) is refused with ${code}`, async () => {
      const since = await lastSeq();
      const error = presetError();
      const session = calls.asyncMakeCall(remote, type, 'ext', error);
      assert.ok(session instanceof KXCallSession);
      assert.strictEqual(session.getCallId(), undefined);
      assert.strictEqual(error.errorCode, code);
      assert.deepStrictEqual(await conferences(since), []);
    });
  }

  it('asyncMakeCall with no user logged in is refused with 201', () => {
    const client = newClient('nobody');
    const error = new KXError();
    const session = client.getCallManager().asyncMakeCall('bob', 0, '', error);
    assert.strictEqual(session.getCallId(), undefined);
    assert.strictEqual(error.errorCode, 201);
  });

  it('a manager object keeps a dropped client object and its engine client alive', async () => {
    const collected = new Set();
    const registry = new FinalizationRegistry((name) => collected.add(name));
    let client = loggedIn('carol');
    registry.register(client, 'client');
    const held = new WeakRef(client);
    const orphan = client.getCallManager();
    client = null;
    for (let i = 0; i < 5; ++i) {
      gc();
      await sleep(10);
    }
    assert.ok(!collected.has('client'));
    await server.control('call', { op: 0, silent: true });
    const since = await lastSeq();
    const error = presetError();
    const session = orphan.asyncMakeCall('bob', 0, '', error);
    assert.strictEqual(error.errorCode, 0, error.description);
    assert.match(session.getCallId(), /^carol\d+$/);
    const request = await waitForConference(since, (c) => c.content.op === 0);
    assert.strictEqual(request.body.session_id, session.getCallId());
    orphan.asyncEndCall(session.getCallId(), 0);
    await waitForConference(since, ofCall(session, (c) => c.body.end_reason));
    held.deref().logout();
  });

  it('a call in set-up: its session, the call type as a 32-bit number, the end from JavaScript', async () => {
    await server.control('call', { op: 0, silent: true });
    const since = await lastSeq();
    const error = presetError();
    const session = calls.asyncMakeCall('bob', 1.7, 'the ext ✓', error);
    assert.strictEqual(error.errorCode, 0);
    const callId = session.getCallId();
    assert.match(callId, /^alice\d+$/);
    assert.deepStrictEqual(
      [session.getLocalName(), session.getRemoteName(), session.getType(), session.getIsCaller(), session.getExt()],
      ['alice', 'bob', 1, true, ''], 'the extension text comes with the call state, after the server\'s reply');
    assert.strictEqual(session.getStatus(), 2);
    // No report yet: the session's own record reads 0 and empty texts; both objects share it.
    const stats = [session.getStatistics(), session.getStatistics('ignored')];
    assert.notStrictEqual(stats[0], stats[1]);
    assert.deepStrictEqual([stats[0].getConnectionRtt(), stats[0].getRemoteVideoBps(), stats[0].getConnType()],
      [0, 0, '']);
    stats[0].setConnectionRtt(5);
    assert.strictEqual(stats[1].getConnectionRtt(), 5);
    const request = await waitForConference(since, (c) => c.content.op === 0);
    assert.strictEqual(request.body.session_id, callId);
    assert.deepStrictEqual([request.content.audio, request.content.video], [1, 1]);

    // Answering one's own call does nothing; an unknown id is 800.
    const answer = presetError();
    calls.asyncAnswerCall(callId, answer);
    assert.strictEqual(answer.errorCode, 0);
    calls.asyncAnswerCall('no-such-call', answer);
    assert.strictEqual(answer.errorCode, 800);

    // The end reason as a string ends nothing; two arguments are complete.
    calls.asyncEndCall(callId, '0');
    await sleep(200);
    assert.deepStrictEqual((await conferences(since)).filter((c) => c.body.end_reason), []);
    calls.asyncEndCall(callId, 0);
    const terminate = await waitForConference(since, ofCall(session, (c) => c.body.end_reason));
    assert.strictEqual(terminate.body.end_reason, 'HANGUP');
    assert.strictEqual(session.getCallId(), callId, 'an ended session stays readable');
    calls.asyncAnswerCall(callId, answer);
    assert.strictEqual(answer.errorCode, 800);
  });

  it('a call the server answers fails with no media proxy set; the session then holds its extension text', async () => {
    await server.control('call', { op: 0, online: 1 });
    const since = await lastSeq();
    const session = calls.asyncMakeCall('bob', 0, 'the ext ✓', new KXError());
    const terminate = await waitForConference(since, ofCall(session, (c) => c.body.end_reason));
    assert.strictEqual(terminate.body.end_reason, 'FAIL');
    assert.strictEqual(session.getExt(), 'the ext ✓');
    assert.strictEqual(session.getType(), 0);
  });

  it('forceEndAllCall ends the current call with a hang-up', async () => {
    // A forced end releases no wait: the server answers soon, so later set-ups are not held up.
    await server.control('call', { op: 0, delayMs: 300 });
    const since = await lastSeq();
    const session = calls.asyncMakeCall('bob', 0, '', new KXError());
    await waitForConference(since, ofCall(session, (c) => c.content.op === 0));
    assert.strictEqual(calls.forceEndAllCall('ignored'), undefined);
    const terminate = await waitForConference(since, ofCall(session, (c) => c.body.end_reason));
    assert.strictEqual(terminate.body.end_reason, 'HANGUP');
  });

  describe('listeners and the media proxy', () => {
    // A call the server reports offline ends at once with reason 6.
    async function endedCall(manager = calls) {
      await server.control('call', { op: 0, online: 2 });
      const since = await lastSeq();
      const session = manager.asyncMakeCall('bob', 0, '', new KXError());
      await waitForConference(since, ofCall(session, (c) => c.body.end_reason));
      return session;
    }

    function recorder(events, name) {
      const listener = new KXCallManagerListener();
      listener.onRecvCallEnded = (session, reason, error) => events.push([name, session, reason, error.errorCode]);
      return listener;
    }

    after(() => calls.clearListeners());

    it('an ended call reaches each registered listener once, with a session object of its own', async () => {
      const events = [];
      const listener = recorder(events, 'one');
      calls.addListener(listener);
      calls.addListener(listener);
      const made = await endedCall();
      await waitFor(() => events.length === 1);
      await sleep(100);
      assert.strictEqual(events.length, 1, 'added twice, held once');
      const [[, session, reason]] = events;
      assert.notStrictEqual(session, made);
      assert.strictEqual(session.getCallId(), made.getCallId());
      assert.strictEqual(reason, 6);
      calls.removeListener(listener);
    });

    // [how the listener is taken away] → no event afterwards.
    const removals = [
      ['removed once after being added twice', (m, l) => { m.addListener(l); m.addListener(l); m.removeListener(l); }],
      ['removed through another manager object', (m, l) => { m.addListener(l); alice.getCallManager().removeListener(l); }],
      ['cleared', (m, l) => { m.addListener(l); alice.getCallManager().clearListeners(); }],
    ];
    for (const [name, takeAway] of removals) {
      it(`a listener ${name} hears nothing`, async () => {
        const events = [];
        const witness = [];
        takeAway(calls, recorder(events, name));
        const second = recorder(witness, 'witness');
        calls.addListener(second);
        await endedCall();
        await waitFor(() => witness.length === 1);
        assert.deepStrictEqual(events, []);
        calls.removeListener(second);
      });
    }

    it('a listener the application dropped still gets its events', async () => {
      const events = [];
      (() => alice.getCallManager().addListener(recorder(events, 'dropped')))();
      for (let i = 0; i < 5; ++i) {
        gc();
        await sleep(1);
      }
      const made = await endedCall();
      await waitFor(() => events.length === 1);
      assert.strictEqual(events[0][1].getCallId(), made.getCallId());
      calls.clearListeners();
    });

    function mediaEngine(name, requests) {
      const proxy = new KXCallRtcProxyInterface();
      proxy.createRtc = (listener, callId) => { requests.push([name, 'createRtc', callId]); return true; };
      proxy.setRtcConfigure = (callId) => requests.push([name, 'setRtcConfigure', callId]);
      proxy.getRtcReport = (callId) => { requests.push([name, 'getRtcReport', callId]); return name + ' report'; };
      proxy.endRtc = (callId) => requests.push([name, 'endRtc', callId]);
      return proxy;
    }

    it('steering a call: update and updateCall signal each change once and tell the proxy; switchCamera reaches it',
      async () => {
        const requests = [];
        const proxy = mediaEngine('steer', requests);
        proxy.updateRtc = (callId, type) => requests.push(['steer', 'updateRtc', type]);
        proxy.switchCamera = (callId) => requests.push(['steer', 'switchCamera', callId]);
        let rtcListener;
        proxy.createRtc = (listener) => { rtcListener = listener; requests.push(['steer', 'createRtc']); return true; };
        calls.setRtcProxy(proxy);
        await server.control('call', { op: 0, online: 1 });
        const since = await lastSeq();
        const session = calls.asyncMakeCall('bob', 1, '', new KXError());
        await waitFor(() => requests.length === 2);
        const untouched = presetError();
        for (const args of [['2', untouched], [2], [2, 'error']]) {
          assert.strictEqual(session.update(...args), undefined);
        }
        assert.deepStrictEqual(errorOf(untouched), [7, 'untouched']);
        assert.throws(() => session.update(2, new KXCallConfigs()), wrongClass('KXError'));
        const error = presetError();
        session.update(2.9, error);
        assert.strictEqual(error.errorCode, 0);
        session.update(2, error);
        calls.updateCall(session.getCallId(), 3.5, error);
        assert.strictEqual(error.errorCode, 0);
        session.switchCamera('ignored');
        for (const args of [[1], [], [true], [false]]) assert.strictEqual(session.enableQualityChecker(...args), undefined);
        await waitFor(() => requests.length === 5);
        assert.deepStrictEqual(requests.slice(2), [
          ['steer', 'updateRtc', 2], ['steer', 'updateRtc', 3], ['steer', 'switchCamera', session.getCallId()],
        ]);
        const controls = await waitForConferences(since, (c) => c.body.operation === 'STREAM_CONTROL', 2);
        assert.deepStrictEqual(controls.map((c) => c.body.control_type), ['PAUSE_VIDEO', 'RESUME_VIDEO']);

        // A reported statistics object stays shared with the session: later setters show through it.
        const reported = new kalvexo.KXCallSessionStatistics();
        reported.setRemoteVideoWidth(640);
        rtcListener.onReceiveCallStatistics(reported);
        reported.setRemoteVideoWidth(1280.7);
        // The session takes the report on its own queue.
        await waitFor(() => session.getStatistics().getRemoteVideoWidth() === 1280);
        const [seen, again] = [session.getStatistics(), session.getStatistics()];
        assert.deepStrictEqual([seen.getRemoteVideoWidth(), again.getRemoteVideoWidth()], [1280, 1280]);
        seen.setRtcReport('shared ✓');
        assert.strictEqual(reported.getRtcReport(), 'shared ✓');
        calls.asyncEndCall(session.getCallId(), 0);
      });

    it('a proxy replaced or dropped during a call serves that call to its end; the next call gets the new one',
      async () => {
        const requests = [];
        const collected = new Set();
        const registry = new FinalizationRegistry((name) => collected.add(name));
        (() => {
          const first = mediaEngine('first', requests);
          registry.register(first, 'first');
          calls.setRtcProxy(first);
        })();
        await server.control('call', { op: 0, online: 1 });
        const since = await lastSeq();
        const session = calls.asyncMakeCall('bob', 0, '', new KXError());
        const callId = session.getCallId();
        await waitFor(() => requests.length === 2);
        calls.setRtcProxy(mediaEngine('second', requests));
        // The first proxy's object is gone before the end, not merely dropped.
        for (let round = 0; !collected.has('first'); ++round) {
          assert.ok(round < 20, 'the first proxy object was never collected');
          await collect(gc);
        }
        calls.asyncEndCall(callId, 0);
        const terminate = await waitForConference(since, ofCall(session, (c) => c.body.end_reason));
        await waitFor(() => requests.length === 4);
        assert.deepStrictEqual(requests, [
          ['first', 'createRtc', callId], ['first', 'setRtcConfigure', callId],
          ['first', 'getRtcReport', callId], ['first', 'endRtc', callId],
        ]);
        assert.strictEqual(terminate.body.end_reason, 'HANGUP');
        assert.ok(terminate.body.content.includes('first report'), terminate.body.content);

        await server.control('call', { op: 0, online: 1 });
        const next = calls.asyncMakeCall('bob', 0, '', new KXError());
        await waitFor(() => requests.length === 6);
        assert.deepStrictEqual(requests.slice(4).map(([name]) => name), ['second', 'second']);
        calls.asyncEndCall(next.getCallId(), 0);
      });
  });

  describe('conference tickets', () => {
    it('a creator and a member get the ticket the server answers; the texts travel as given', async () => {
      await server.control('call', { op: 3, ticket: 'T-creator', confrId: 'conf-9', password: 'pw-9' });
      await server.control('call', { op: 3, ticket: 'T-member' });
      const since = await lastSeq();
      const error = presetError();
      const conferenceId = '';
      assert.strictEqual(calls.confCreatorGetTicketFromServer(conferenceId, 'sécret', error), 'T-creator');
      assert.strictEqual(error.errorCode, 0);
      assert.strictEqual(calls.confMemberGetTicketFromServer('conf-9', 'pw-9', error), 'T-member');
      assert.strictEqual(error.errorCode, 0);
      const [creator, member] = await conferences(since);
      assert.deepStrictEqual([creator.content.op, creator.content.isCreate, creator.content.password], [3, true, 'sécret']);
      assert.deepStrictEqual([member.body.conference_id, member.content.isCreate, member.content.password],
        ['conf-9', false, 'pw-9']);
    });

    // [script, method, conference id, error code]
    const failures = [
      [{ op: 3, ticket: false }, 'confMemberGetTicketFromServer', 'conf-1', 803],
      [{ op: 3, status: 5 }, 'confCreatorGetTicketFromServer', 'conf-1', 803],
      [{ op: 3, result: 1 }, 'confMemberGetTicketFromServer', 'conf-1', 803],
      [null, 'confMemberGetTicketFromServer', '', 800],
    ];
    for (const [script, method, conferenceId, code] of failures) {
      it(`${method} ${JSON.stringify(script)} → "" and ${code}`, async () => {
        if (script) await server.control('call', script);
        const error = presetError();
        assert.strictEqual(calls[method](conferenceId, 'pw', error), '');
        assert.strictEqual(error.errorCode, code);
      });
    }
  });

  describe('invitations', () => {
    let peer;
    before(() => { peer = bob.getCallManager(); });
    after(() => peer.removeCallConferenceListener());

    it('reach the peer\'s listener as three strings with the global object as this', async () => {
      const seen = [];
      const listener = new KXCallConferenceListener();
      listener.onReceiveInvite = function (...args) { seen.push({ self: this === globalThis, args }); };
      peer.setCallConferenceListener(listener);
      for (const [id, password, ext] of [['conf-1', 'pw', 'hello ✓'], ['conf-2', '', '']]) {
        const error = presetError();
        calls.inviteUserToJoinConference(id, 'bob', password, ext, error);
        assert.strictEqual(error.errorCode, 0);
      }
      await waitFor(() => seen.length === 2);
      assert.deepStrictEqual(seen, [
        { self: true, args: ['conf-1', 'pw', 'hello ✓'] },
        { self: true, args: ['conf-2', '', ''] },
      ]);
    });

    // [conference id, user name, error code]
    for (const [id, user, code] of [['', 'bob', 800], ['conf-1', '', 101]]) {
      it(`inviteUserToJoinConference(${JSON.stringify(id)}, ${JSON.stringify(user)}) fails with ${code}`, async () => {
        const since = await lastSeq();
        const error = presetError();
        calls.inviteUserToJoinConference(id, user, 'pw', 'x', error);
        assert.strictEqual(error.errorCode, code);
        assert.deepStrictEqual(await conferences(since), []);
      });
    }

    it('one listener at a time; an invitation with no function is not kept; removal stops delivery', async () => {
      const seen = [];
      const first = new KXCallConferenceListener();
      first.onReceiveInvite = (id) => seen.push(['first', id]);
      const second = new KXCallConferenceListener();
      peer.setCallConferenceListener(first);
      peer.setCallConferenceListener(second);
      calls.inviteUserToJoinConference('lost', 'bob', '', '', new KXError());
      await sleep(300);
      second.onReceiveInvite = (id) => seen.push(['second', id]);
      second.onReceiveInvite = null;
      calls.inviteUserToJoinConference('kept', 'bob', '', '', new KXError());
      await waitFor(() => seen.length === 1);
      peer.removeCallConferenceListener('ignored');
      calls.inviteUserToJoinConference('after-removal', 'bob', '', '', new KXError());
      await sleep(300);
      assert.deepStrictEqual(seen, [['second', 'kept']]);
    });

    it('a listener the application dropped still gets its invitations', async () => {
      const seen = [];
      (() => {
        const listener = new KXCallConferenceListener();
        listener.onReceiveInvite = (id) => seen.push(id);
        bob.getCallManager().setCallConferenceListener(listener);
      })();
      for (let i = 0; i < 5; ++i) {
        gc();
        await sleep(1);
      }
      calls.inviteUserToJoinConference('after-gc', 'bob', '', '', new KXError());
      await waitFor(() => seen.length === 1);
      assert.deepStrictEqual(seen, ['after-gc']);
    });
  });

  describe('requestMediaFromServer', () => {
    it('posts the body as JSON to the operation\'s path and returns the reply', async () => {
      const reply = '{"error":0,"confrId":"c-1","ticket":"✓"}';
      await web.control('next', { path: '/kalvexo/rtc/kick/member', method: 'POST', body: reply });
      const body = '{"confrId":"c-1","member":"bob","note":"é"}';
      const error = presetError();
      assert.strictEqual(calls.requestMediaFromServer(2.9, body, error), reply);
      assert.strictEqual(error.errorCode, 0);
      const [request] = await webRequests();
      assert.strictEqual(request.method, 'POST');
      assert.strictEqual(request.url, '/kalvexo/rtc/kick/member');
      assert.strictEqual(Buffer.from(request.bodyHex, 'hex').toString('utf8'), body);
      const type = request.headers.filter(([name]) => name.toLowerCase() === 'content-type');
      assert.deepStrictEqual(type, [['Content-Type', 'application/json']]);
    });

    // [operation, path, reply, error code]
    const cases = [
      [0, '/kalvexo/rtc/req/ticket', { body: '{"error":0}' }, 0],
      [6, '/kalvexo/rtc/role/degrade', { body: '{"error":-708}' }, 305],
      [3, '/kalvexo/rtc/disband/conference', { body: 'not json' }, 1],
      [4, '/kalvexo/rtc/select/confr', { status: 404 }, 204],
      [7, null, null, 1],
      [-1, null, null, 1],
    ];
    for (const [op, wantPath, reply, code] of cases) {
      it(`operation ${op} → ${wantPath} → ${code}`, async () => {
        if (reply) await web.control('next', { path: wantPath, ...reply });
        const error = presetError();
        const answer = calls.requestMediaFromServer(op, '{}', error);
        assert.strictEqual(error.errorCode, code);
        if (code !== 0) assert.strictEqual(answer, '');
        const requests = await webRequests();
        assert.deepStrictEqual(requests.map((r) => r.url), wantPath ? [wantPath] : []);
      });
    }
  });

  // [case, call script, proxy set-up] → the process ends by process.exit() within 3 s.
  const exits = [
    ['in set-up while the configuration reply is withheld', { op: 0, silent: true }, ''],
    ['while the engine waits for a createRtc answer that never comes', { op: 0, online: 1 },
      'const proxy = new k.KXCallRtcProxyInterface(); calls.setRtcProxy(proxy);'],
  ];
  for (const [name, script, proxySetUp] of exits) {
    it(`a process that exits during a call ${name} ends within 3 s`, async () => {
      await server.control('call', script);
      const root = JSON.stringify(path.join(__dirname, '..', '..'));
      const child = `
        const k = require(${root});
        const work = require('fs').mkdtempSync(require('path').join(${JSON.stringify(dir)}, 'x'));
        const c = new k.KXChatConfigs(work, work, 'org#app');
        const p = c.privateConfigs();
        p.enableDns = false; p.chatServer = '127.0.0.1'; p.chatPort = ${server.ports.virlo};
        p.restServer = 'http://127.0.0.1:9';
        const client = new k.KXClient(c);
        client.loginWithToken('erin', 'tok-erin');
        const calls = client.getCallManager();
        ${proxySetUp}
        calls.asyncMakeCall('bob', 0, '', new k.KXError());
        setTimeout(() => { console.log(Date.now()); process.exit(0); }, 500);`;
      const out = execFileSync(process.execPath, ['-e', child], { encoding: 'utf8', timeout: 15000 });
      const elapsed = Date.now() - Number(out.trim());
      assert.ok(elapsed < 3000, `${elapsed} ms`);
    });
  }

  it('a throwing invitation function is reported as uncaught and later invitations arrive', async () => {
    const root = JSON.stringify(path.join(__dirname, '..', '..'));
    const script = `
      const k = require(${root});
      const caught = []; const seen = [];
      process.on('uncaughtException', (e) => caught.push(e.message));
      function login(name) {
        const work = require('fs').mkdtempSync(require('path').join(${JSON.stringify(dir)}, 't'));
        const c = new k.KXChatConfigs(work, work, 'org#app');
        const p = c.privateConfigs();
        p.enableDns = false; p.chatServer = '127.0.0.1'; p.chatPort = ${server.ports.virlo};
        p.restServer = 'http://127.0.0.1:9';
        const client = new k.KXClient(c);
        client.loginWithToken(name, 'tok-' + name);
        return client;
      }
      const host = login('hana'); const guest = login('gus');
      const listener = new k.KXCallConferenceListener();
      listener.onReceiveInvite = (id) => {
        seen.push(id);
        if (id === 'one') throw new Error('invite fault');
        host.logout(); guest.logout();
        clearTimeout(keep);
        console.log(JSON.stringify({ caught, seen }));
      };
      guest.getCallManager().setCallConferenceListener(listener);
      host.getCallManager().inviteUserToJoinConference('one', 'gus', '', '', new k.KXError());
      host.getCallManager().inviteUserToJoinConference('two', 'gus', '', '', new k.KXError());
      const keep = setTimeout(() => {}, 10000);`;
    const out = execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 15000 });
    assert.deepStrictEqual(JSON.parse(out.trim()), { caught: ['invite fault'], seen: ['one', 'two'] });
  });
});
