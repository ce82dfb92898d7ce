'use strict';
// "KXContactListener": roster events pushed by the loopback chat server reach the functions
// assigned to a registered listener on the JavaScript thread.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const kalvexo = require('../..');
const { startChatServer, startHttpService } = require('./support/loopback');
const { newUser, connectionOf, waitFor, collect } = require('./support/users');

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');

const { KXContactListener } = kalvexo;
const EVENTS = ['onContactAdded', 'onContactDeleted', 'onContactInvited', 'onContactAgreed', 'onContactRefused'];

const address = (name) => ({ app_key: 'org#app', name, domain: 'kalvexo.com' });
let nextMeta = 1000;
function rosterMeta(operation, user, reason = '') {
  return {
    id: String(nextMeta++), ns: 'ROSTER', from: address(user), to: address('alice'),
    body: { operation, from: address(user), to: [address('alice')], reason, roster_ver: '' },
  };
}

// A listener whose every event function appends [event, args, receiver] to calls.
function recording(calls, tag = '') {
  const listener = new KXContactListener();
  for (const event of EVENTS) {
    listener[event] = function (...args) { calls.push([tag + event, args, this]); };
  }
  return listener;
}

describe('KXContactListener', () => {
  let chat;
  let rest;
  let dir;
  let alice;
  let contacts;
  let conn;

  before(async () => {
    [chat, rest] = await Promise.all([startChatServer(), startHttpService()]);
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxncontactlistener-'));
    alice = newUser(chat, rest.url, dir, 'alice');
    contacts = alice.client.getContactManager();
    conn = await connectionOf(chat, 'alice');
  });
  after(async () => {
    alice.client.logout();
    await Promise.all([chat.stop(), rest.stop()]);
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const push = (...metas) => chat.control('push', { conn, command: 'SYNC', record: { metas } });

  it('hands each event to its function with its arguments and a new empty receiver', async () => {
    const calls = [];
    const listener = recording(calls);
    contacts.registerContactListener(listener);
    const cases = [
      [rosterMeta('ADD', 'bob', 'let us talk'), [['onContactInvited', ['bob', 'let us talk']]]],
      [rosterMeta('ADD', 'carol'), [['onContactInvited', ['carol', '']]]],
      [rosterMeta('ACCEPT', 'dave'), [['onContactAdded', ['dave']]]],
      [rosterMeta('REMOVE', 'dave'), [['onContactDeleted', ['dave']]]],
      [rosterMeta('REMOTE_ACCEPT', 'Zoë Ünal'), [['onContactAgreed', ['Zoë Ünal']], ['onContactAdded', ['Zoë Ünal']]]],
      [rosterMeta('REMOTE_DECLINE', 'erin'), [['onContactRefused', ['erin']]]],
    ];
    const receivers = new Set();
    for (const [meta, expected] of cases) {
      calls.length = 0;
      await push(meta);
      await waitFor(() => calls.length >= expected.length, meta.body.operation);
      assert.deepStrictEqual(calls.map(([event, args]) => [event, args]), expected);
      for (const [, , receiver] of calls) {
        assert.strictEqual(Object.getPrototypeOf(receiver), Object.prototype);
        assert.deepStrictEqual(Object.keys(receiver), []);
        assert.notStrictEqual(receiver, listener);
        receivers.add(receiver);
      }
    }
    assert.strictEqual(receivers.size, 7, 'a new receiver for each call');
    contacts.removeContactListener(listener);
  });

  it('its properties are write-only: null keeps a function, a second one replaces it', async () => {
    const heard = [];
    const listener = new KXContactListener();
    for (const event of EVENTS) assert.strictEqual(listener[event], undefined, event);
    listener.onContactRefused = (user) => heard.push(`first ${user}`);
    assert.strictEqual(listener.onContactRefused, undefined);
    for (const value of [null, undefined, 5, 'x', {}]) listener.onContactRefused = value;
    contacts.registerContactListener(listener);
    await push(rosterMeta('REMOTE_DECLINE', 'u1'));
    await waitFor(() => heard.length === 1);
    listener.onContactRefused = (user) => heard.push(`second ${user}`);
    // An event with no function calls nothing; the one after it still arrives.
    await push(rosterMeta('ADD', 'u2'), rosterMeta('REMOTE_DECLINE', 'u3'));
    await waitFor(() => heard.length === 2);
    assert.deepStrictEqual(heard, ['first u1', 'second u3']);
    contacts.removeContactListener(listener);
  });

  it('two listeners each call their own functions, 1,000 mixed events in order', async () => {
    const calls = [];
    const first = recording(calls, 'a.');
    const second = recording(calls, 'b.');
    // Through two manager objects of the client: one engine manager.
    contacts.registerContactListener(first);
    alice.client.getContactManager().registerContactListener(second);
    const metas = [];
    const expected = [];
    for (let i = 0; i < 500; ++i) {
      metas.push(rosterMeta('ADD', `i${i}`, `r${i}`), rosterMeta('REMOTE_DECLINE', `d${i}`));
      for (const tag of ['a.', 'b.']) expected.push(`${tag}onContactInvited i${i},r${i}`);
      for (const tag of ['a.', 'b.']) expected.push(`${tag}onContactRefused d${i}`);
    }
    for (let i = 0; i < metas.length; i += 100) await push(...metas.slice(i, i + 100));
    await waitFor(() => calls.length >= expected.length, '2,000 calls');
    assert.deepStrictEqual(calls.map(([event, args]) => `${event} ${args.join(',')}`), expected);
    contacts.removeContactListener(first);
    contacts.removeContactListener(second);
  });

  it('holds a registered listener: removed once after two adds it goes, left registered it stays', async () => {
    const finalized = new Set();
    const registry = new FinalizationRegistry((tag) => finalized.add(tag));
    const heard = [];
    (() => {
      const twice = new KXContactListener();
      twice.onContactRefused = (user) => heard.push(`twice ${user}`);
      registry.register(twice, 'twice');
      contacts.registerContactListener(twice);
      contacts.registerContactListener(twice);
      alice.client.getContactManager().removeContactListener(twice);
      const kept = new KXContactListener();
      kept.onContactRefused = (user) => heard.push(`kept ${user}`);
      registry.register(kept, 'kept');
      alice.client.getContactManager().registerContactListener(kept);
    })();
    await collect(gc);
    assert.ok(finalized.has('twice'), 'the removed listener is collected');
    assert.ok(!finalized.has('kept'), 'the registered listener is held');
    await push(rosterMeta('REMOTE_DECLINE', 'gc'));
    await waitFor(() => heard.length >= 1);
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.deepStrictEqual(heard, ['kept gc']);
  });

  it('reports a throwing function as an uncaught exception and delivers the later events', async () => {
    const root = JSON.stringify(path.join(__dirname, '..', '..'));
    const script = `
      const k = require(${root});
      const { newUser } = require(${JSON.stringify(path.join(__dirname, 'support', 'users.js'))});
      const http = require('node:http');
      const caught = []; const seen = [];
      process.on('uncaughtException', (e) => caught.push(e.message));
      const chat = { ports: ${JSON.stringify(chat.ports)} };
      const user = newUser(chat, ${JSON.stringify(rest.url)}, ${JSON.stringify(dir)}, 'tess');
      const l = new k.KXContactListener();
      l.onContactInvited = (u) => { seen.push(u); throw new Error('listener fault ' + u); };
      l.onContactRefused = (u) => {
        seen.push(u);
        user.client.logout();
        console.log(JSON.stringify({ caught, seen }));
        process.exit(0);
      };
      user.client.getContactManager().registerContactListener(l);
      const a = (n) => ({ app_key: 'org#app', name: n, domain: 'kalvexo.com' });
      const meta = (id, op, n) => ({ id, ns: 'ROSTER', from: a(n), to: a('tess'), body: { operation: op, from: a(n), to: [a('tess')], roster_ver: '' } });
      const body = JSON.stringify({ command: 'SYNC', record: { metas: [meta('1', 'ADD', 'x1'), meta('2', 'ADD', 'x2'), meta('3', 'REMOTE_DECLINE', 'x3')] } });
      http.request({ host: '127.0.0.1', port: chat.ports.control, method: 'POST', path: '/__control/push' }).end(body);
      setTimeout(() => {}, 10000);`;
    const out = execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 15000 });
    assert.deepStrictEqual(JSON.parse(out.trim()), { caught: ['listener fault x1', 'listener fault x2'], seen: ['x1', 'x2', 'x3'] });
  });
});
