'use strict';
// Reads the JSON output of the benchmark programs (Google Benchmark, run with repetitions) from the
// folder given as the first argument and prints each ratio of the engine against the plain form of
// the same work, its goal and, for the store, the growth from the small to the big store.
// Medians of the repetitions throughout; a figure with a goal is marked met or NOT MET.
const fs = require('fs');
const path = require('path');

const dir = process.argv[2];
const runs = {};
for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.json'))) {
  const program = path.basename(file, '.json');
  const data = JSON.parse(fs.readFileSync(path.join(dir, file), 'utf8'));
  const scale = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };
  runs[program] = {};
  for (const b of data.benchmarks || []) {
    const single = b.run_type !== 'aggregate';
    if (!single && b.aggregate_name !== 'median') continue;
    // Found by the run's name without /real_time, and by the name as written in the program (the
    // run's settings such as /iterations:N and /manual_time left out).
    const names = new Set([b.run_name.replace(/\/real_time$/, ''),
      b.run_name.replace(/\/(real_time|manual_time|iterations:\d+|repeats:\d+)/g, '')]);
    for (const name of names) {
      // Repetitions give a median aggregate; a single run stands for itself.
      if (single && runs[program][name] && runs[program][name].median) continue;
      runs[program][name] = {
        median: !single,
        real: b.real_time * scale[b.time_unit],
        cpu: b.cpu_time * scale[b.time_unit],
        counters: b,
      };
    }
  }
}

function get(program, name) {
  const entry = runs[program] && runs[program][name];
  return entry || null;
}
const rows = [];
function fmt(x, digits = 2) {
  return x === null || Number.isNaN(x) ? 'n/a' : x.toFixed(digits);
}
// ratio: engine rate over plain rate (plain time / engine time) or engine time over plain time.
function add(what, program, engine, plain, goal, kind = 'time', extra = '') {
  const e = get(program, engine);
  const p = get(program, plain);
  let value = null;
  if (e && p) {
    if (kind === 'rate') value = p.real / e.real;
    else if (kind === 'cpu') value = e.cpu / p.cpu;
    else if (kind === 'p50') value = e.counters.p50_us / p.counters.p50_us;
    else value = e.real / p.real;
  }
  rows.push([what, fmt(value), goal, verdict(value, goal), extra]);
}
// 'met' or 'NOT MET' for a goal such as '>= 0.5' or '<= 100 ms'; empty without a goal or a figure.
function verdict(value, goal) {
  const m = /^(>=|<=)\s*([\d.]+)/.exec(goal);
  if (!m || value === null || Number.isNaN(value)) return '';
  const bound = Number(m[2]);
  return (m[1] === '>=' ? value >= bound : value <= bound) ? 'met' : 'NOT MET';
}
// A figure computed from several runs: compute gets the entries by name (null when one is missing).
function addFigure(what, program, names, compute, goal, extra = '') {
  const entries = names.map((n) => get(program, n));
  const value = entries.every(Boolean) ? compute(...entries) : null;
  rows.push([what, fmt(value), goal, verdict(value, goal), extra]);
}
function growth(name) {
  const small = get('kxdatabase_10k', name);
  const big = get('kxdatabase_1m', name);
  return small && big ? `x${fmt(big.real / small.real, 1)} (${fmt(small.real / 1e6, 3)} -> ${fmt(big.real / 1e6, 3)} ms)` : '';
}

add('receive path, page of 100 (rate vs plain)', 'frame', 'BM_ReceivePage_Engine', 'BM_PlainParse', '>= 0.65', 'rate');
add('frame parse as the client runs it (rate)', 'frame', 'BM_EngineParse', 'BM_PlainParse', '', 'rate');
add('frame encode (rate)', 'frame', 'BM_EngineEncode', 'BM_PlainEncode', '', 'rate');
for (const dir of ['Encrypt', 'Decrypt']) {
  for (const size of ['1024', '65536']) {
    add(`crypto adapter ${dir.toLowerCase()} ${size} B (rate vs bare AES-CBC)`, 'kxcryptoadapter',
        `BM_Adapter${dir}/${size}`, `BM_BareAes${dir}/${size}`, '>= 0.4', 'rate');
    add(`crypto adapter ${dir.toLowerCase()} ${size} B (rate vs AES + OpenSSL Base64)`, 'kxcryptoadapter',
        `BM_Adapter${dir}/${size}`, `BM_AesOpensslBase64${dir}/${size}`, '', 'rate');
  }
}
for (const op of ['Encode', 'Decode']) {
  add(`Base64 ${op.toLowerCase()} 64 KiB (rate vs libb64)`, 'kxbase64', `BM_Base64${op}/65536`, `BM_Libb64${op}/65536`, '', 'rate');
  add(`Base64 ${op.toLowerCase()} 64 KiB (rate vs OpenSSL)`, 'kxbase64', `BM_Base64${op}/65536`, `BM_Openssl${op}/65536`, '', 'rate');
}
// The fifth entry, when given, is the goal at 1,000,000 messages.
for (const [label, engine, raw, goal, grows, bigGoal] of [
  ['history page of 20 by reference (time)', 'BM_HistoryPage_Engine', 'BM_HistoryPage_Raw', '<= 1.5', 'flat', '<= 1.2'],
  ['history page of 20 by time (time)', 'BM_HistoryPageByTime_Engine', 'BM_HistoryPage_Raw', '', 'flat'],
  ['load all conversations (time)', 'BM_ConversationLoad_Engine', 'BM_ConversationLoad_Raw', '<= 1.5', 'linear'],
  ['keyword search (time)', 'BM_KeywordSearch_Engine', 'BM_KeywordSearch_Raw', '', 'linear'],
  ['open of a store closed cleanly (time)', 'BM_Open_Engine', 'BM_Open_Raw', '', 'flat'],
  ['open of a store read whole (time)', 'BM_OpenReadWhole_Engine', 'BM_OpenReadWhole_Raw', '', 'linear'],
]) {
  for (const store of ['kxdatabase_10k', 'kxdatabase_1m']) {
    const big = store === 'kxdatabase_1m';
    add(`${label}, ${big ? '1,000,000' : '10,000'} messages`, store, engine, raw, big && bigGoal ? bigGoal : goal, 'time',
        big ? `growth ${growth(engine)}, expected ${grows}` : '');
  }
}
add('insert batch of 10,000 into a fresh store (wall time)', 'kxdatabase_1m', 'BM_InsertBatch_Engine', 'BM_InsertBatch_Raw', '<= 1.1');
add('insert batch of 10,000 into a fresh store (CPU time)', 'kxdatabase_1m', 'BM_InsertBatch_Engine', 'BM_InsertBatch_Raw', '<= 1.1', 'cpu');
add('insert batch of 10,000 into the store of 1,000,000 (wall time)', 'kxdatabase_1m', 'BM_InsertIntoStore_Engine', 'BM_InsertIntoStore_Raw', '<= 1.1');
// The same batch without the live-message cache's entries: the store's own share of the figure above.
add('  the same without the live-message cache\'s entries (wall time)', 'kxdatabase_1m', 'BM_InsertIntoStore_EngineNoEntries', 'BM_InsertIntoStore_Raw', '');
// Memory: RSS growth per message of 100,000 loaded through the engine and held (a fresh process).
addFigure('memory of 100,000 loaded and held one-text messages (B a message, RSS growth)', 'kxdatabase_1m',
  ['BM_HeldMessages_Engine/iterations:1'], (h) => h.counters.bytes_per_message, '<= 300',
  (() => {
    const h = get('kxdatabase_1m', 'BM_HeldMessages_Engine/iterations:1');
    return h ? `(malloc'd ${fmt(h.counters.heap_per_message, 0)} B)` : '';
  })());
// The log line a history page writes, on the writing thread: the work with one line, and alone.
add('log: one error line after 50 us of other work, on the writing thread (time)', 'kxlog',
    'BM_LineAmongWork/line:1', 'BM_LineAmongWork/line:0', '');
add('send -> ack over loopback (p50)', 'loopback', 'BM_SendAck_Engine', 'BM_SendAck_Raw', '<= 1.3', 'p50');
add('pipelined sends over loopback (rate)', 'loopback', 'BM_Pipelined_Engine', 'BM_Pipelined_Raw', '>= 0.95', 'rate');
add('receive page over loopback (rate)', 'loopback', 'BM_ReceivePage_Engine', 'BM_ReceivePage_Raw', '', 'rate');
add('chat manager: page of 100 received, stored and delivered (time)', 'chat', 'BM_ReceivePage_Engine', 'BM_ReceivePage_Plain', '<= 1.5');
add('chat manager: send -> onSuccess vs plain steps with two prepared commits (time)', 'chat', 'BM_Send_Engine', 'BM_Send_Plain', '<= 1.5');
// End to end: the whole engine (KXClient, default settings) against the raw protocol client, on the
// same loopback chat server in the same run.
add('receive end to end, 20,000 text metas in pages of 200, to a C++ listener (rate vs raw client)', 'e2e',
    'BM_Receive_Engine', 'BM_Receive_Raw', '>= 0.5', 'rate');
addFigure('send -> onSuccess p50 vs raw send -> ack p50 + one fdatasync p50', 'e2e',
  ['BM_SendSuccess_Engine', 'BM_SendAck_Raw', 'BM_Fdatasync'],
  (e, r, f) => e.counters.p50_us / (r.counters.p50_us + f.counters.p50_us), '<= 2',
  (() => {
    const [e, r, f] = ['BM_SendSuccess_Engine', 'BM_SendAck_Raw', 'BM_Fdatasync'].map((n) => get('e2e', n));
    return e && r && f ? `(${fmt(e.counters.p50_us / 1e3, 2)} ms vs ${fmt(r.counters.p50_us, 0)} us + ${fmt(f.counters.p50_us, 0)} us)` : '';
  })());
addFigure('login right after a logout, median (ms)', 'e2e', ['BM_LoginAfterLogout'], (l) => l.counters.median_ms,
  '<= 100 ms', (() => {
    const l = get('e2e', 'BM_LoginAfterLogout');
    return l ? `(the first login ${fmt(l.counters.first_ms, 1)} ms)` : '';
  })());
add('roster reply of 10,000 read and stored (time)', 'contact', 'BM_RosterReply_Engine', 'BM_RosterReply_Plain', '<= 1.3');
add('getContactsFromDB of 10,000 (time)', 'contact', 'BM_ContactsFromDB_Engine', 'BM_ContactsFromDB_Plain', '<= 1.3');
add('10,000 ACCEPT and REMOVE events on 10,000 contacts (time)', 'contact', 'BM_Events_Engine', 'BM_Events_Plain', '<= 1.5');
add('chat-room events, 1,000 arrivals and 1,000 departures (time)', 'chatroom', 'BM_RoomEvents_Engine', 'BM_RoomEvents_Plain', '<= 1.5');
add('chat-room start-up list of 1,000 stored rooms (time)', 'chatroom', 'BM_StartupList_Engine', 'BM_StartupList_Plain', '<= 1.3');
add('roaming page of 100, one pull to the caller (time)', 'roaming', 'BM_RoamingPage_Engine', 'BM_RoamingPage_Plain', '<= 1.5');

const width = [0, 0, 0, 0];
for (const r of rows) for (let i = 0; i < 4; ++i) width[i] = Math.max(width[i], r[i].length);
console.log('\n== ratios (engine against the plain form, medians)');
for (const r of rows) {
  console.log(`${r[0].padEnd(width[0])}  ${r[1].padStart(width[1])}  ${r[2].padEnd(width[2])}  ${r[3].padEnd(width[3])}  ${r[4]}`.trimEnd());
}

// Counts, not ratios: the store's file syncs per unit of work (storesync_bench).
const syncs = [
  ['syncs per sent message, sender', 'BM_SentMessage_Engine/iterations:500', 'sender_syncs'],
  ['syncs per sent message, receiver', 'BM_SentMessage_Engine/iterations:500', 'receiver_syncs'],
  ['syncs per received page of 100', 'BM_ReceivedPage_Engine/iterations:200', 'syncs'],
].map(([what, name, counter]) => {
  const e = get('storesync', name);
  return [what, e && typeof e.counters[counter] === 'number' ? fmt(e.counters[counter], 3) : 'n/a', '<= 1'];
});
console.log('\n== store syncs (fsync and fdatasync, checkpoints included, medians)');
for (const r of syncs) console.log(`${r[0].padEnd(width[0])}  ${r[1].padStart(width[1])}  ${r[2]}`);
