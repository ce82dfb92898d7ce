'use strict';
// A voice call between two users of the loopback services. The engine does the signalling; the
// media itself belongs to the application's media engine, which it reaches through a
// "KXCallRtcProxyInterface". Here a small stand-in plays that part: it makes up session
// descriptions and candidates and reports them through the "KXCallRtcListener" the engine hands
// to createRtc, as a real media engine would.
//
//   node examples/call.js
//
// An application outside this repository loads the module with require('kalvexo').
const kalvexo = require('..');
// The loopback services, clients pointed at them and the exit status: examples/support.js.
const { startServices, stopServices, newClient, run } = require('./support');

// The stand-in media engine of one user. Every function runs on the JavaScript thread; createRtc
// and getRtcReport answer by their return value, the reports go to the call's listener later.
function fakeMediaEngine(name) {
  const proxy = new kalvexo.KXCallRtcProxyInterface();
  const calls = new Map();  // call id -> { listener, isCaller }
  const later = (callId, report) => setTimeout(() => {
    const call = calls.get(callId);
    if (call) report(call.listener);
  }, 5);
  const describeLocal = (callId, kind) => later(callId, (listener) => {
    listener.onReceiveLocalCandidate(`candidate-${name}`);
    listener.onReceiveLocalSdp(`sdp-${name}-${kind}`);
  });

  proxy.sendPushMessage = () => {};
  proxy.createRtc = (listener, callId) => {
    calls.set(callId, { listener, isCaller: false });
    return true;
  };
  // The caller offers first.
  proxy.setRtcConfigure = (callId, type, isCaller) => {
    calls.get(callId).isCaller = isCaller;
    if (isCaller) describeLocal(callId, 'offer');
  };
  // The peer's description or candidates. The callee describes itself when it gets the offer;
  // each side reports the media set up once it has the other's description.
  proxy.setRtcRemoteJson = (callId, text) => {
    if (!text.startsWith('sdp-')) return;
    const { isCaller } = calls.get(callId);
    if (!isCaller) describeLocal(callId, 'local');
    if (!isCaller || !text.endsWith('-answer')) later(callId, (listener) => listener.onReceiveSetup('setup'));
  };
  proxy.createRtcAnswer = (callId) => later(callId, (listener) => listener.onReceiveLocalSdp(`sdp-${name}-answer`));
  proxy.updateRtc = () => {};
  proxy.endRtc = (callId) => calls.delete(callId);
  proxy.getRtcReport = (callId) => `report of ${name} for ${callId}`;
  proxy.switchCamera = () => {};
  return proxy;
}

// A call listener whose events can be awaited: next('incoming') resolves with the next session.
function callEvents(name) {
  const listener = new kalvexo.KXCallManagerListener();
  const waiting = new Map();
  const heard = new Map();
  const hear = (kind) => (session, ...rest) => {
    console.log(`${name}: call ${kind}${kind === 'ended' ? ` (reason ${rest[0]})` : ''}`);
    const resolve = waiting.get(kind);
    if (resolve) {
      waiting.delete(kind);
      resolve(session);
    } else {
      heard.set(kind, session);
    }
  };
  listener.onRecvCallIncoming = hear('incoming');
  listener.onRecvCallAccepted = hear('accepted');
  listener.onRecvCallConnected = hear('connected');
  listener.onRecvCallEnded = hear('ended');
  const next = (kind) => new Promise((resolve, reject) => {
    if (heard.has(kind)) {
      resolve(heard.get(kind));
      heard.delete(kind);
      return;
    }
    const timer = setTimeout(() => reject(new Error(`${name}: no "${kind}" event`)), 5000);
    waiting.set(kind, (session) => {
      clearTimeout(timer);
      resolve(session);
    });
  });
  return { listener, next };
}

async function main() {
  const services = await startServices('call');
  const clients = [];
  try {
    // Call signalling travels between logged-in users once routing is on.
    await services.chat.control('route', {});
    console.log('services: chat server and HTTP service on 127.0.0.1');

    const login = async (name) => {
      const { client } = newClient(services, name);
      clients.push(client);
      await client.loginWithTokenAsync(name, `tok-${name}`);
      const calls = client.getCallManager();
      const engine = fakeMediaEngine(name);
      calls.setRtcProxy(engine);
      const events = callEvents(name);
      calls.addListener(events.listener);
      console.log(`${name}: logged in, media engine set`);
      // The objects handed to the manager stay referenced here for the call's length.
      return { calls, engine, events };
    };
    const alice = await login('alice');
    const bob = await login('bob');

    // asyncMakeCall, asyncAnswerCall and asyncEndCall return at once (they have no Promise
    // twin); the outcome arrives as listener events.
    const error = new kalvexo.KXError();
    const incoming = bob.events.next('incoming');
    const session = alice.calls.asyncMakeCall('bob', 0, '', error);
    if (error.errorCode !== 0) throw new Error(`the call failed with ${error.errorCode}: ${error.description}`);
    console.log(`alice: calling bob (call ${session.getCallId()})`);

    const ringing = await incoming;
    console.log(`bob: ${ringing.getRemoteName()} is calling`);
    const accepted = [alice.events.next('accepted'), bob.events.next('accepted')];
    const connected = [alice.events.next('connected'), bob.events.next('connected')];
    bob.calls.asyncAnswerCall(ringing.getCallId(), error);
    if (error.errorCode !== 0) throw new Error(`the answer failed with ${error.errorCode}: ${error.description}`);
    await Promise.all([...accepted, ...connected]);
    console.log('alice, bob: in the call');

    const ended = [alice.events.next('ended'), bob.events.next('ended')];
    alice.calls.asyncEndCall(session.getCallId(), 0);  // 0: hang-up
    await Promise.all(ended);

    for (const client of clients.splice(0)) await client.logoutAsync();
    console.log('alice, bob: logged out');
  } finally {
    for (const client of clients) client.logout();
    await stopServices(services);
  }
  console.log('services: stopped');
}

run('call', main);
