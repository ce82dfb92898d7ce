'use strict';
// The soak: four users of the add-on in one process, on the loopback services of test/service,
// for an hour by default, through the public JavaScript API only. Texts both ways in two pairs
// (alice and bob, carol and dave), bursts, a group of the four with a message a second, file
// attachments downloaded and compared, read acknowledgements, recalls (with the receiver there,
// and with the receiver logged out or its link silent), logouts and logins, silences of a user's
// link. At the end, with every user logged out, each user's store is read with the sqlite3 tool:
// every message stored once at its receiver, in the order it was sent, recalled ones gone, no row
// left new or delivering. The resources are sampled during the run and printed as a table with
// their slopes. Exits 1 when the store check fails.
//   node --expose-gc bench/soak/soak.js [--minutes 60] [--rate 50] ...   (npm run soak -- --minutes 5)
// Every option is also read from the environment: --burst-every is KX_SOAK_BURST_EVERY.
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('../..');
const { startChatServer, startHttpService, control } = require('../../test/js/support/loopback');
const { loopbackConfigs } = require('../../test/js/support/chat');
const { waitFor } = require('../../test/js/support/wait');

// Name, default, what it is. Times in seconds unless the name says minutes.
const OPTIONS = [
  ['minutes', 60, 'length of the workload, before the drain'],
  ['rate', 50, 'texts a second in all, spread over the four directions of the two pairs'],
  ['burst', 2000, 'texts of one burst, from one user to its peer at once'],
  ['burst-every', 240, 'seconds between bursts'],
  ['group-every', 1, 'seconds between group messages (the sender goes round)'],
  ['attachment-every', 49, 'seconds between file attachments'],
  ['attachment-kib', 48, 'size of an attachment in KiB'],
  ['recall-every', 21, 'seconds between recalls of a message the receiver has'],
  ['read-ack-every', 10, 'a read acknowledgement for every n-th received one-to-one text'],
  ['relogin-every', 180, 'seconds between logouts (the user goes round)'],
  ['away', 15, 'seconds a user stays logged out'],
  ['silence-every', 600, 'seconds between silences of a user\'s link'],
  ['silence-limit', 300, 'seconds a silence may last before the link counts as never renewed'],
  ['sample-every', 60, 'seconds between resource samples (at most a twelfth of the run)'],
  ['drain', 240, 'seconds at the end to wait for every message to arrive'],
  ['keep', 0, '1: keep the users\' folders (their stores) and print where they are'],
];
// The first of each disturbance comes early, so that a short run has one of each: at these
// seconds, or sooner in a run of less than two minutes.
const FIRST = { burst: 30, attachment: 10, recall: 15, relogin: 45, silence: 90 };
const NAMES = ['alice', 'bob', 'carol', 'dave'];
const PEER = { alice: 'bob', bob: 'alice', carol: 'dave', dave: 'carol' };
const MiB = 1024 * 1024;

function readOptions(argv) {
  const options = {};
  for (const [name, fallback] of OPTIONS) {
    const env = process.env[`KX_SOAK_${name.toUpperCase().replace(/-/g, '_')}`];
    options[name] = env === undefined ? fallback : Number(env);
  }
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i].replace(/^--/, '');
    if (argv[i] === '--help' || !OPTIONS.some(([known]) => known === name) || i + 1 >= argv.length) {
      const lines = OPTIONS.map(([known, fallback, what]) => `  --${known} (${fallback}): ${what}`);
      console.error(`usage: node bench/soak/soak.js [option value]...\n${lines.join('\n')}`);
      process.exit(2);
    }
    options[name] = Number(argv[++i]);
  }
  for (const [name] of OPTIONS) {
    if (!Number.isFinite(options[name]) || options[name] < 0) throw new Error(`--${name} must be a number >= 0`);
  }
  return options;
}

let started = Date.now();
function event(line) {
  console.log(`${((Date.now() - started) / 60000).toFixed(1)} min: ${line}`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const counts = {
  acked: 0, noId: 0, failed: 0, failures: {}, heard: 0, heardTwice: 0, unknownHeard: 0, readAcksSent: 0,
  readAcksReported: 0, recallsOnline: 0, recallsAway: 0, recallsFailed: 0, recallsReported: 0,
  attachmentsSent: 0, attachmentsChecked: 0, attachmentsBad: 0, logouts: 0, logins: 0,
  silences: 0, renewed: [], neverRenewed: 0, unhandled: 0, bursts: 0,
};
process.on('unhandledRejection', (reason) => {
  if (counts.unhandled++ < 5) console.error(`unhandled rejection: ${reason && reason.stack ? reason.stack : reason}`);
});

// One user: its client and folder, what it heard, and whether it takes part just now.
class User {
  constructor(name, services, dir) {
    this.name = name;
    this.work = fs.mkdtempSync(path.join(dir, `${name}-`));
    this.client = new kalvexo.KXClient(loopbackConfigs(this.work, { chatPort: services.chat.ports.virlo, restServer: services.http.url }));
    this.store = path.join(this.work, 'kalvexoDB', `${name}.db`);
    this.recalledIds = new Set();  // msgIds its recall events named
    this.inflight = 0;
    this.online = false;
    this.paused = false;
    this.silenced = false;
    this.receivedTexts = 0;
    this.listener = new kalvexo.KXChatManagerListener();
    this.listener.onReceiveMessages = (messages) => { for (const m of messages) this.onMessage(m); };
    this.listener.onReceiveRecallMessages = (messages) => {
      counts.recallsReported += messages.length;
      for (const m of messages) this.recalledIds.add(m.msgId());
    };
    this.listener.onReceiveHasReadAcks = (messages) => { counts.readAcksReported += messages.length; };
    // Added before the first login, so that it hears what the login's first pull brings.
    this.chat = this.client.getChatManager();
    this.chat.addListener(this.listener);
  }

  // Takes part in the sending: logged in and not leaving (a user does not know its link is silent).
  get active() { return this.online && !this.paused; }

  // Also hears what comes to it just now.
  get answering() { return this.active && !this.silenced; }

  async login() {
    await this.client.loginWithTokenAsync(this.name, `tok-${this.name}`);
    this.online = true;
  }

  async logout() {
    this.online = false;
    await this.client.logoutAsync();
  }

  onMessage(message) {
    const body = message.bodies()[0];
    const tag = body instanceof kalvexo.KXTextMessageBody ? body.text() : body.displayName();
    const found = lookUp(tag);
    if (!found || !found.stream.heard[this.name]) {
      counts.unknownHeard++;
      return;
    }
    const heard = found.stream.heard[this.name];
    const times = heard.get(found.seq);
    heard.set(found.seq, Math.min(255, times + 1));
    if (times > 0) counts.heardTwice++;
    else counts.heard++;
    if (body instanceof kalvexo.KXFileMessageBody) return this.download(message, found.stream.hashes.get(found.seq));
    if (message.chatType() === 0 && options['read-ack-every'] > 0 && ++this.receivedTexts % options['read-ack-every'] === 0) {
      this.chat.sendReadAckForMessage(message);
      counts.readAcksSent++;
    }
  }

  // Downloads a received attachment and compares it with what its sender sent.
  download(message, expected) {
    const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
    callback.onSuccess = () => {
      const body = message.bodies()[0];
      let ok = false;
      try {
        ok = hash(fs.readFileSync(body.localPath())) === expected;
      } catch { /* missing file: counted bad */ }
      if (ok) counts.attachmentsChecked++;
      else counts.attachmentsBad++;
    };
    callback.onFail = () => { counts.attachmentsBad++; };
    message.setCallback(callback);
    this.chat.downloadMessageAttachments(message);
  }
}

const hash = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// A byte a sequence number, growing as needed: the soak's own bookkeeping stays a few bytes a
// message, so that the figures it samples are the engine's.
class Bytes {
  constructor() { this.bytes = new Uint8Array(1024); }
  get(i) { return i < this.bytes.length ? this.bytes[i] : 0; }
  set(i, value) {
    if (i >= this.bytes.length) {
      const grown = new Uint8Array(Math.max(i + 1, this.bytes.length * 2));
      grown.set(this.bytes);
      this.bytes = grown;
    }
    this.bytes[i] = value;
  }
}

const PENDING = 1;
const ACKED = 2;
const FAILED = 3;

// What the soak sent, by stream: the messages from one user to one receiver (a user or the
// group) of one kind, numbered from 1. A message's tag (its text, or an attachment's display name)
// is "<from>><to>#<kind><n>": kind t for texts, in the order of their stream, a for attachments,
// whose uploads may overtake each other and the texts.
const streams = new Map();
const TAG = /^(\w+)>(\w+)#([ta])(\d+)$/;
let options;
let users;

function streamOf(from, to, kind, chatType) {
  const key = `${from}>${to}#${kind}`;
  let stream = streams.get(key);
  if (!stream) {
    const receivers = chatType === 1 ? NAMES.filter((n) => n !== from) : [to];
    stream = { key, from, to, kind, chatType, receivers, last: 0, state: new Bytes(),
      heard: Object.fromEntries(receivers.map((n) => [n, new Bytes()])), recalled: new Map(), hashes: new Map() };
    streams.set(key, stream);
  }
  return stream;
}

// The stream and number a heard tag names, or null for a text the soak did not send.
function lookUp(tag) {
  const match = TAG.exec(tag);
  const stream = match && streams.get(`${match[1]}>${match[2]}#${match[3]}`);
  const seq = match ? Number(match[4]) : 0;
  return stream && seq <= stream.last ? { stream, seq } : null;
}

function send(from, to, kind, chatType = 0) {
  const stream = streamOf(from.name, to, kind, chatType);
  const seq = ++stream.last;
  const tag = `${stream.key}${seq}`;
  stream.state.set(seq, PENDING);
  let body;
  if (kind === 'a') {
    const file = path.join(from.work, `${tag.replace(/[>#]/g, '-')}.bin`);
    const bytes = crypto.randomBytes(options['attachment-kib'] * 1024);
    fs.writeFileSync(file, bytes);
    stream.hashes.set(seq, hash(bytes));
    body = new kalvexo.KXFileMessageBody(file);
    body.setDisplayName(tag);
    counts.attachmentsSent++;
  } else {
    body = new kalvexo.KXTextMessageBody(tag);
  }
  const message = kalvexo.createSendMessage(from.name, to, body, chatType);
  from.inflight++;
  const settle = (error, msgId) => {
    from.inflight--;
    if (error === undefined) {
      stream.state.set(seq, ACKED);
      counts.acked++;
      if (!msgId) counts.noId++;
    } else {
      stream.state.set(seq, FAILED);
      counts.failed++;
      counts.failures[error] = (counts.failures[error] || 0) + 1;
    }
  };
  // Half the sends with a callback that names its message, as a program would write it; half
  // through the Promise twin alone. Either way the acknowledged message has the server's id.
  if (seq % 2 === 0) {
    const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
    callback.onSuccess = () => settle(undefined, message.msgId());
    callback.onFail = (error) => settle(error.errorCode);
    message.setCallback(callback);
    from.chat.sendMessage(message);
  } else {
    from.chat.sendMessageAsync(message).then((sent) => settle(undefined, sent.msgId()), (error) => settle(error.code));
  }
  return { stream, seq, message };
}

// Sends a text from `from` to `to` and recalls it once the server has it (and, with `heardFirst`,
// once the receiver has it).
async function recall(from, to, heardFirst) {
  const { stream, seq, message } = send(from, to.name, 't');
  try {
    await waitFor(() => stream.state.get(seq) !== PENDING, 'the send to be recalled', 120000);
    if (stream.state.get(seq) !== ACKED) return;
    if (heardFirst) await waitFor(() => stream.heard[to.name].get(seq) > 0, 'the message to be recalled', 30000);
    await from.chat.recallMessageAsync(message);
    stream.recalled.set(seq, { where: heardFirst ? 'online' : 'away', msgId: message.msgId() });
    if (heardFirst) counts.recallsOnline++;
    else counts.recallsAway++;
  } catch (error) {
    counts.recallsFailed++;
    event(`recall of ${stream.key}${seq}: ${error.message}`);
  }
}

async function connectionsOf(services, name) {
  const all = await control(services.chat.ports.control, 'connections', undefined, { method: 'GET' });
  return all.filter((c) => c.open && c.user === name).map((c) => c.id);
}

// A user logs out once its sends have settled, stays away while its peer sends it a message and
// recalls it, and logs in again.
async function relogin(user) {
  user.paused = true;
  try {
    await waitFor(() => user.inflight === 0, `${user.name}'s sends to settle`, 120000);
  } catch (error) {
    console.log(`${error.message} before its logout (${user.inflight} left)`);
  }
  await user.logout();
  counts.logouts++;
  event(`${user.name} logged out`);
  const peer = users[PEER[user.name]];
  const away = sleep(options.away * 1000);
  if (peer.answering) await recall(peer, user, false);
  await away;
  await user.login();
  counts.logins++;
  event(`${user.name} logged in`);
  user.paused = false;
}

// The chat server stops answering on the user's link; its peer sends it a message and recalls it;
// the engine is to give the link up and open another.
async function silence(services, user) {
  const before = await connectionsOf(services, user.name);
  if (before.length === 0) return;
  const last = Math.max(...before);
  await services.chat.control('silence', { conn: last });
  counts.silences++;
  user.silenced = true;
  event(`${user.name}'s link ${last} silent`);
  const since = Date.now();
  await sleep(2000);
  const peer = users[PEER[user.name]];
  if (peer.answering) await recall(peer, user, false);
  try {
    await waitForAsync(async () => (await connectionsOf(services, user.name)).some((id) => id > last),
      options['silence-limit'] * 1000);
    counts.renewed.push(Math.round((Date.now() - since) / 1000));
    event(`${user.name}'s link renewed after ${counts.renewed[counts.renewed.length - 1]} s`);
  } catch {
    counts.neverRenewed++;
    console.log(`${user.name}: the silent link was not renewed within ${options['silence-limit']} s`);
  }
  user.silenced = false;
}

async function waitForAsync(check, ms) {
  const deadline = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error('timed out');
    await sleep(1000);
  }
}

// ---- resources ------------------------------------------------------------------------------

function threads() {
  const match = /^Threads:\s+(\d+)/m.exec(fs.readFileSync('/proc/self/status', 'utf8'));
  return match ? Number(match[1]) : 0;
}

// Under --expose-gc (as npm run soak runs it) the heap is collected first, so that the figures
// are what stays alive, not where the collector happened to be.
function sample(start) {
  if (typeof global.gc === 'function') global.gc();
  let wal = 0;
  for (const user of Object.values(users)) {
    try {
      wal = Math.max(wal, fs.statSync(`${user.store}-wal`).size);
    } catch { /* no log just now */ }
  }
  const memory = process.memoryUsage();
  return {
    minute: (Date.now() - start) / 60000,
    rss: memory.rss / MiB,
    heap: memory.heapUsed / MiB,
    threads: threads(),
    fds: fs.readdirSync('/proc/self/fd').length - 1,  // less the one the listing opened
    wal: wal / MiB,
    acked: counts.acked,
  };
}

// Least squares slope of the figure, per 10 minutes.
function slope(samples, key) {
  if (samples.length < 2) return 0;
  const n = samples.length;
  const mx = samples.reduce((s, p) => s + p.minute, 0) / n;
  const my = samples.reduce((s, p) => s + p[key], 0) / n;
  let num = 0;
  let den = 0;
  for (const p of samples) {
    num += (p.minute - mx) * (p[key] - my);
    den += (p.minute - mx) ** 2;
  }
  return den === 0 ? 0 : (num / den) * 10;
}

const COLUMNS = [['minute', 'min', 1], ['rss', 'RSS MiB', 1], ['heap', 'heap MiB', 1], ['threads', 'threads', 0],
  ['fds', 'fds', 0], ['wal', 'wal MiB', 1], ['acked', 'acked', 0]];

function printResources(samples) {
  const row = (cells) => cells.map((c) => String(c).padStart(9)).join(' ');
  console.log(row(COLUMNS.map(([, title]) => title)));
  for (const p of samples) console.log(row(COLUMNS.map(([key, , digits]) => p[key].toFixed(digits))));
  const half = samples.filter((p) => p.minute >= samples[samples.length - 1].minute / 2);
  for (const [what, part] of [['whole run', samples], ['second half', half]]) {
    const figures = COLUMNS.slice(1, 6).map(([key, title]) => `${title} ${slope(part, key) >= 0 ? '+' : ''}${slope(part, key).toFixed(2)}`);
    console.log(`slope per 10 minutes, ${what}: ${figures.join(', ')}`);
  }
  for (const [key, title] of COLUMNS.slice(1, 6)) {
    const values = samples.map((p) => p[key]);
    console.log(`  ${title}: ${Math.min(...values).toFixed(1)} to ${Math.max(...values).toFixed(1)}`);
  }
}

// ---- the store check ------------------------------------------------------------------------

function rowsOf(file) {
  const out = execFileSync('sqlite3', ['-readonly', '-json', file,
    'SELECT msgid, conversation, msgdirection AS direction, status, msgbody AS body FROM message '
    + 'ORDER BY conversation, servertime, msgtime, rowid;'], { encoding: 'utf8', maxBuffer: 1 << 30 });
  return out.trim() ? JSON.parse(out) : [];
}

function tagOf(row) {
  try {
    const body = JSON.parse(row.body).bodies[0];
    return body.msg !== undefined ? body.msg : (body.filename || body.displayName || '');
  } catch {
    return '';
  }
}

// Every (stream, number) the soak sent, with its state and the receivers it has.
function* everySent() {
  for (const stream of streams.values()) {
    for (let seq = 1; seq <= stream.last; ++seq) yield { stream, seq, state: stream.state.get(seq) };
  }
}

// The store check: the faults found by kind, and a few lines of each.
function checkStores() {
  const faults = { kinds: {}, lines: [] };
  const fault = (kind, line) => {
    faults.kinds[kind] = (faults.kinds[kind] || 0) + 1;
    if (faults.kinds[kind] <= 5) faults.lines.push(line);
  };
  const stored = new Map();  // receiver -> Map(tag -> times)
  for (const user of Object.values(users)) {
    const mine = new Map();
    stored.set(user.name, mine);
    const last = new Map();  // conversation and stream -> the last number seen in the store's order
    for (const row of rowsOf(user.store)) {
      if (row.status === 0 || row.status === 1) {
        fault('unsettled', `${user.name}: row ${row.msgid} left ${row.status === 0 ? 'new' : 'delivering'}`);
      }
      if (row.direction !== 1) continue;
      const tag = tagOf(row);
      mine.set(tag, (mine.get(tag) || 0) + 1);
      const match = TAG.exec(tag);
      if (!match || match[3] !== 't') continue;
      const key = `${row.conversation}/${match[1]}>${match[2]}`;
      const seq = Number(match[4]);
      if (seq <= (last.get(key) || 0)) fault('order', `${user.name}: ${tag} stored after #t${last.get(key)}`);
      last.set(key, seq);
    }
  }
  for (const { stream, seq, state } of everySent()) {
    const tag = `${stream.key}${seq}`;
    const recalled = stream.recalled.get(seq);
    for (const name of stream.receivers) {
      const times = stored.get(name).get(tag) || 0;
      if (recalled) {
        if (times > 0) fault('recalled', `${name}: ${tag} (recalled, receiver ${recalled.where}) still stored`);
      } else if (state === ACKED) {
        if (times !== 1) fault('count', `${name}: ${tag} stored ${times} times`);
      } else if (times > 1) {
        fault('count', `${name}: ${tag} (a failed send) stored ${times} times`);
      }
    }
  }
  for (const [name, tags] of stored) {
    for (const tag of tags.keys()) {
      const found = lookUp(tag);
      if (!found || !found.stream.heard[name]) fault('unknown', `${name}: a stored message the soak did not send it: "${tag}"`);
    }
  }
  return faults;
}

// ---- the run --------------------------------------------------------------------------------

// Runs fn every `every` seconds from `first`, one run at a time, until `end` (a time).
function repeat(first, every, fn, end) {
  if (every <= 0) return Promise.resolve();
  const until = (at) => sleep(Math.max(0, Math.min(at, end) - Date.now()));
  return (async () => {
    await until(Date.now() + first * 1000);
    while (Date.now() < end) {
      const next = Date.now() + every * 1000;
      await fn();
      // A timer may end a little early: a turn due at or past the end is never run.
      if (next >= end) break;
      await until(next);
    }
  })();
}

async function main() {
  options = readOptions(process.argv.slice(2));
  const runMs = options.minutes * 60000;
  const sampleEvery = Math.max(5, Math.min(options['sample-every'], runMs / 12000));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kalvexo-soak-'));
  const services = { chat: await startChatServer(), http: await startHttpService() };
  try {
    await services.chat.control('route', {});
    // The HTTP service's group model tells the chat server who is in the group.
    await services.http.control('muc-model', { chatControl: `http://127.0.0.1:${services.chat.ports.control}` });
    await services.http.control('files', { on: true });
    users = Object.fromEntries(NAMES.map((name) => [name, new User(name, services, dir)]));
    for (const user of Object.values(users)) await user.login();
    const group = await users.alice.client.getGroupManager().createGroupAsync('Soak', 'The soak\'s group', 'Welcome',
      new kalvexo.KXMucSetting(1, 50, false), NAMES.slice(1));
    const GROUP = group.groupId();
    for (const user of Object.values(users)) await user.client.getGroupManager().fetchAllMyGroupsAsync();
    console.log(`soak: ${options.minutes} min, ${options.rate} texts/s, bursts of ${options.burst}, `
      + `group every ${options['group-every']} s; folder ${dir}`);

    const start = Date.now();
    started = start;
    const samples = [sample(start)];
    const end = start + runMs;
    const first = (what) => Math.min(FIRST[what], (FIRST[what] * runMs) / 120000);
    const list = Object.values(users);
    let turn = 0;
    const nextUser = (filter = (u) => u.active) => {
      for (let i = 0; i < list.length; ++i) {
        const user = list[turn++ % list.length];
        if (filter(user)) return user;
      }
      return null;
    };

    // The texts: a tick every 100 ms sends what is due in each direction.
    let due = 0;
    const texts = setInterval(() => {
      due += options.rate / 4 / 10;
      const now = Math.floor(due);
      due -= now;
      for (const user of list) if (user.active) for (let i = 0; i < now; ++i) send(user, PEER[user.name], 't');
    }, 100);
    const sampler = setInterval(() => samples.push(sample(start)), sampleEvery * 1000);

    let disturbance = Promise.resolve();
    const disturb = (fn) => { disturbance = disturbance.then(fn).catch((e) => console.log(`disturbance: ${e.message}`)); return disturbance; };
    let silenceTurn = 0;
    const jobs = [
      repeat(1, options['group-every'], () => { const u = nextUser(); if (u) send(u, GROUP, 't', 1); }, end),
      repeat(first('burst'), options['burst-every'], () => {
        const u = nextUser((x) => x.active && users[PEER[x.name]].online);
        if (!u) return;
        counts.bursts++;
        for (let i = 0; i < options.burst; ++i) send(u, PEER[u.name], 't');
      }, end),
      repeat(first('attachment'), options['attachment-every'], () => { const u = nextUser(); if (u) send(u, PEER[u.name], 'a'); }, end),
      repeat(first('recall'), options['recall-every'], async () => {
        const u = nextUser((x) => x.answering && users[PEER[x.name]].answering);
        if (u) await recall(u, users[PEER[u.name]], true);
      }, end),
      repeat(first('relogin'), options['relogin-every'], () => disturb(() => relogin(list[counts.logouts % list.length])), end),
      repeat(first('silence'), options['silence-every'], () => disturb(() => silence(services, list[silenceTurn++ % list.length])), end),
    ];
    const progress = setInterval(() => {
      const p = samples[samples.length - 1];
      event(`${counts.acked} acked, ${counts.failed} failed, ${counts.heard} heard, RSS ${p.rss.toFixed(0)} MiB`);
    }, Math.max(30000, sampleEvery * 1000));

    await sleep(runMs);
    clearInterval(texts);
    await Promise.all(jobs);
    await disturbance;
    event('workload over, draining');

    // The drain: every send settled, every message the server took heard by its receivers.
    const missing = (show = false) => {
      let left = 0;
      const byStream = {};
      for (const { stream, seq, state } of everySent()) {
        if (state === PENDING) left++;
        if (state !== ACKED || stream.recalled.has(seq)) continue;
        for (const name of stream.receivers) {
          if (stream.heard[name].get(seq) > 0) continue;
          left++;
          const key = `${stream.key} at ${name}`;
          byStream[key] = byStream[key] || [];
          byStream[key].push(seq);
        }
      }
      if (show) for (const [key, seqs] of Object.entries(byStream)) event(`not heard: ${key} ${seqs.length} (${seqs.slice(0, 5).join(', ')}...)`);
      return left;
    };
    try {
      await waitForAsync(() => missing() === 0, options.drain * 1000);
    } catch {
      event(`${missing(true)} sends unsettled or messages not heard after the drain of ${options.drain} s`);
    }
    await sleep(1000);
    samples.push(sample(start));
    clearInterval(sampler);
    clearInterval(progress);

    // The recalls their receivers were told of, by where the receiver was.
    const reported = { online: 0, away: 0 };
    for (const stream of streams.values()) {
      for (const { where, msgId } of stream.recalled.values()) if (users[stream.to].recalledIds.has(msgId)) reported[where]++;
    }
    const sends = [...streams.values()].reduce((n, stream) => n + stream.last, 0);
    for (const user of list) await user.logout();

    console.log('\nresources');
    printResources(samples);
    console.log('\ncounts');
    const failures = Object.entries(counts.failures).map(([code, n]) => `${n}× ${code}`).join(', ');
    console.log(`  sends: ${sends}, acknowledged ${counts.acked} (without an id ${counts.noId}), failed ${counts.failed}${failures ? ` (${failures})` : ''}, `
      + `bursts ${counts.bursts}`);
    console.log(`  heard: ${counts.heard}, duplicates ${counts.heardTwice}, not sent by the soak ${counts.unknownHeard}`);
    console.log(`  read acknowledgements: sent ${counts.readAcksSent}, reported to senders ${counts.readAcksReported}`);
    console.log(`  attachments: sent ${counts.attachmentsSent}, downloaded and equal ${counts.attachmentsChecked}, bad ${counts.attachmentsBad}`);
    console.log(`  recalls: receiver there ${counts.recallsOnline}, receiver away ${counts.recallsAway}, failed ${counts.recallsFailed}; `
      + `reported ${counts.recallsReported} (of the recalled: receiver there ${reported.online}, receiver away ${reported.away})`);
    console.log(`  logouts ${counts.logouts}, logins ${counts.logins}; silences ${counts.silences}, renewed after `
      + `${counts.renewed.join(', ') || '-'} s, never renewed ${counts.neverRenewed}`);
    console.log(`  unhandled rejections: ${counts.unhandled}`);

    const faults = checkStores();
    console.log('\nstore check');
    for (const line of faults.lines) console.log(`  ${line}`);
    const kinds = Object.entries(faults.kinds);
    console.log(kinds.length === 0 ? '  every message stored once at its receiver, in order, recalled ones gone, none new or delivering'
      : `  FAILED: ${kinds.map(([kind, n]) => `${n} ${kind}`).join(', ')}`);
    process.exitCode = kinds.length === 0 ? 0 : 1;
  } finally {
    await services.chat.stop();
    await services.http.stop();
    if (options.keep) console.log(`soak: the users' folders are kept in ${dir}`);
    else fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().then(() => process.exit(), (error) => {
  console.error(`soak failed: ${error.stack}`);
  process.exit(2);
});
