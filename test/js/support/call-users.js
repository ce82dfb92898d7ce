'use strict';
// Users of the loopback chat server calling one another, each with a logged-in client, its call
// manager, a fake media engine and a "KXCallManagerListener" that records every event (also into
// a shared log beside the engines' requests).
const { before, after, beforeEach } = require('node:test');
const assert = require('node:assert');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { KXClient, KXError, KXCallManagerListener } = require('../../..');
const { FakeMediaEngine } = require('./fake-media-engine');
const { loopbackConfigs } = require('./chat');
const { startChatServer, startHttpService } = require('./loopback');

const PROTO_DIR = path.join(__dirname, '..', '..', '..', 'protocol', 'generated');

// Set by the test file (or by worldHooks): the chat server, the HTTP service, a work folder and the
// shared log.
const world = { server: null, web: null, dir: null, log: [] };

// The hooks of a describe block of call tests, in the block: the loopback services and a work
// folder (named after prefix) for the whole block, and before each test a reset chat server that
// routes calls and an empty world.log. Hooks the block adds after these run after them.
function worldHooks(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  before(async () => {
    world.server = await startChatServer();
    world.web = await startHttpService();
    world.dir = dir;
  });
  after(async () => {
    await world.server.stop();
    await world.web.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await world.server.control('reset');
    await world.server.control('route', { on: true });
    world.log = [];
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function waitFor(check, timeoutMs = 8000, label = '') {
  const start = Date.now();
  return new Promise((resolve, reject) => {
    const poll = () => {
      const value = check();
      if (value) return resolve(value);
      if (Date.now() - start > timeoutMs) return reject(new Error(`timed out ${label}; ${JSON.stringify(world.log || [])}`));
      setTimeout(poll, 10);
    };
    poll();
  });
}

function clientOptions(work) {
  return loopbackConfigs(work, { chatPort: world.server.ports.virlo, restServer: world.web.url });
}

// One user: a logged-in client, its call manager, a fake engine and a recording listener.
function user(name, log = world.log, engineOptions = {}) {
  const work = fs.mkdtempSync(path.join(world.dir, name));
  const client = new KXClient(clientOptions(work));
  assert.strictEqual(client.loginWithToken(name, 'tok-' + name).errorCode, 0);
  const calls = client.getCallManager();
  const engine = new FakeMediaEngine(name, { log, ...engineOptions });
  calls.setRtcProxy(engine.proxy);
  const events = [];
  const listener = new KXCallManagerListener();
  const add = (kind) => function (session, ...rest) {
    events.push({ kind, session, args: rest, count: arguments.length, receiver: this });
    log.push(`${name} ${kind}`);
  };
  for (const kind of ['FeatureUnsupported', 'Incoming', 'Connected', 'Accepted', 'Ended', 'NetworkStatusChanged',
    'StateChanged']) {
    listener['onRecvCall' + kind] = add(kind.charAt(0).toLowerCase() + kind.slice(1));
  }
  calls.addListener(listener);
  const of = (kind) => events.filter((event) => event.kind === kind);
  return {
    name, client, calls, engine, listener, events, of,
    kinds: () => events.map((event) => event.kind),
    waitEvent: (kind, count = 1, timeoutMs) => waitFor(() => of(kind).length >= count && of(kind)[count - 1], timeoutMs,
      `${name} ${kind} ${count}`),
  };
}

function makeCall(from, to, type = 0) {
  const error = new KXError();
  const session = from.calls.asyncMakeCall(to.name, type, 'ext-' + from.name, error);
  assert.strictEqual(error.errorCode, 0);
  return session;
}

// A call from caller to callee, answered and connected on both sides.
async function connectedCall(caller, callee, type = 0) {
  const before = [callee.of('incoming').length, caller.of('accepted').length, callee.of('accepted').length];
  const session = makeCall(caller, callee, type);
  const incoming = await callee.waitEvent('incoming', before[0] + 1);
  const error = new KXError();
  callee.calls.asyncAnswerCall(incoming.session.getCallId(), error);
  assert.strictEqual(error.errorCode, 0);
  await caller.waitEvent('accepted', before[1] + 1);
  await callee.waitEvent('accepted', before[2] + 1);
  return { session, incoming: incoming.session, callId: session.getCallId() };
}

// The terminate bodies uploaded to `to`, decoded by protoc.
async function terminatesTo(to, atLeast = 0) {
  for (let i = 0; i < 100 && atLeast > 0; ++i) {
    if ((await terminatesTo(to)).length >= atLeast) break;
    await sleep(20);
  }
  const { entries } = await world.server.control('wait', { kind: 'frame', exchange: 'upload', ns: 'CONFERENCE', count: 0 });
  const decoded = [];
  for (const entry of entries) {
    const meta = entry.record && entry.record.meta;
    if (!meta || !meta.body || !meta.body.content || meta.to.name !== to) continue;
    if (!meta.body.content.includes('"op":107')) continue;
    const file = path.join(world.dir, `terminate-${entry.seq}.bin`);
    fs.writeFileSync(file, Buffer.from(meta.payload, 'hex'));
    decoded.push(execFileSync('protoc', ['--decode=kalvexo.pb.ConferenceBody', '-I', PROTO_DIR,
      'conferencebody.proto'], { input: fs.readFileSync(file) }).toString());
  }
  return decoded;
}

// The "content" text of a protoc dump, pretty-printed by python's JSON tool.
function contentOf(decoded) {
  const line = decoded.split('\n').find((l) => l.trim().startsWith('content: '));
  const quoted = line.trim().slice('content: '.length);
  const text = JSON.parse(quoted.replace(/\\'/g, "'"));
  const file = path.join(world.dir, `content-${Date.now()}.json`);
  fs.writeFileSync(file, text);
  return execFileSync('python3', ['-m', 'json.tool', file]).toString();
}

// After a test: ends every call of the users, logs them out, and lets the last events pass.
async function leave(users) {
  for (const u of users) u.calls.forceEndAllCall();
  for (const u of users) u.client.logout();
  await sleep(20);
}

module.exports = {
  world, worldHooks, sleep, waitFor, user, makeCall, connectedCall, terminatesTo, contentOf, leave,
};
