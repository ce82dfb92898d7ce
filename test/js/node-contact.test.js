'use strict';
// "KXContactManager" against the loopback chat server (roster requests answered by /ack scripts
// whose "then" frames confirm them) and the HTTP service (roster, blacklist and device reads).
const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('../..');
const { startChatServer, startHttpService } = require('./support/loopback');
const { get, newUser, storeOf, connectionOf } = require('./support/users');
const { sql, stored } = require('./support/store');
const { wrongClass } = require('./support/errors');

const { KXContactManager, KXContactListener, KXError } = kalvexo;

const address = (name) => ({ app_key: 'org#app', name, domain: 'kalvexo.com' });

// One roster event from user to alice as the server pushes it.
function rosterEvent(operation, user, reason = '', to = 'alice') {
  return {
    command: 'SYNC',
    record: {
      metas: [{
        id: '900', ns: 'ROSTER', from: address(user), to: address(to),
        body: { operation, from: address(user), to: [address(to)], reason, roster_ver: '' },
      }],
    },
  };
}

// An /ack script for the next roster upload, with the frames the server sends right after it.
const ack = (fields = {}, then = []) => Object.assign({ ns: 'ROSTER', then }, fields);

describe('KXContactManager', () => {
  let chat;
  let rest;
  let dir;
  let alice;
  let contacts;

  before(async () => {
    [chat, rest] = await Promise.all([startChatServer(), startHttpService()]);
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxncontact-'));
    alice = newUser(chat, rest.url, dir, 'alice');
    contacts = alice.client.getContactManager();
  });
  after(async () => {
    alice.client.logout();
    await Promise.all([chat.stop(), rest.stop()]);
    fs.rmSync(dir, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await chat.control('reset', { keepConnections: true });
    await rest.control('reset');
  });

  // Roster uploads as "OP targets reason bi".
  async function uploads() {
    const entries = await get(chat.ports.control, 'received?kind=frame&exchange=upload&ns=ROSTER');
    return entries.map((e) => {
      const b = e.record.meta.body;
      return `${b.operation || 'GET_ROSTER'} ${(b.to || []).map((t) => t.name).join(',')} ${b.reason || ''} ${b.bi_direction ? 'bi' : '-'}`;
    });
  }
  async function requests() {
    return (await get(rest.ports.listeners[0].port, 'requests')).map((r) => `${r.method} ${r.url}`);
  }

  const signatures = {
    registerContactListener: ['listener'],
    removeContactListener: ['listener'],
    allContacts: ['error'],
    getContactsFromServer: ['error'],
    getContactsFromDB: ['error'],
    inviteContact: ['string', 'string', 'error'],
    deleteContact: ['string', 'error', 'boolean'],
    acceptInvitation: ['string', 'error'],
    declineInvitation: ['string', 'error'],
    blacklist: ['error'],
    getBlackListFromServer: ['error'],
    getBlackListFromDB: ['error'],
    saveBlackList: ['array', 'error'],
    addToBlackList: ['string', 'boolean', 'error'],
    removeFromBlackList: ['string', 'error'],
    getSelfIdsOnOtherPlatform: ['error'],
  };
  const good = {
    string: () => 'bob', boolean: () => true, array: () => ['bob'], error: () => new KXError(),
    listener: () => new KXContactListener(),
  };
  // A value of another primitive kind for each kind (an object place gets a string).
  const wrong = { string: 5, boolean: 'true', array: 'bob', error: 'error', listener: 'listener' };

  it('has the methods of the engine manager, in its order', () => {
    const names = Object.getOwnPropertyNames(KXContactManager.prototype).filter((n) => n !== 'constructor' && !n.endsWith('Async'));
    assert.deepStrictEqual(names, Object.keys(signatures));
  });

  it('a missing or wrong-kind argument answers undefined and sends nothing', async () => {
    for (const [method, kinds] of Object.entries(signatures)) {
      const errors = [];
      const args = () => kinds.map((k) => { const v = good[k](); if (k === 'error') errors.push(v); return v; });
      // Each argument left out (and everything after it), then each given the wrong kind.
      for (let n = 0; n < kinds.length; ++n) {
        assert.strictEqual(contacts[method](...args().slice(0, n)), undefined, `${method} with ${n} arguments`);
        const bad = args();
        bad[n] = wrong[kinds[n]];
        assert.strictEqual(contacts[method](...bad), undefined, `${method} with a wrong argument ${n}`);
      }
      for (const e of errors) assert.strictEqual(e.errorCode, 0, method);
    }
    // The error before the flag: (name, flag, error) is refused.
    const error = new KXError();
    contacts.deleteContact('bob', true, error);
    assert.strictEqual(error.errorCode, 0);
    assert.deepStrictEqual(await uploads(), []);
    assert.deepStrictEqual(await requests(), []);
  });

  it('an object of another class throws a TypeError and sends nothing', async () => {
    for (const [method, kinds] of Object.entries(signatures)) {
      for (let n = 0; n < kinds.length; ++n) {
        if (kinds[n] !== 'error' && kinds[n] !== 'listener') continue;
        const args = kinds.map((k) => good[k]());
        args[n] = kinds[n] === 'error' ? new KXContactListener() : new KXError();
        const expected = kinds[n] === 'error' ? 'KXError' : 'KXContactListener';
        assert.throws(() => contacts[method](...args), wrongClass(expected), method);
      }
    }
    assert.deepStrictEqual(await uploads(), []);
    assert.deepStrictEqual(await requests(), []);
  });

  it('a blacklist with an element that cannot become a text throws and sends nothing', async () => {
    const throwing = { toString() { throw new Error('no name'); } };
    for (const [names, expected] of [[['b1', Symbol('s')], TypeError], [['b1', throwing, 'b2'], { message: 'no name' }]]) {
      const error = new KXError();
      assert.throws(() => contacts.saveBlackList(names, error), expected);
      assert.strictEqual(error.errorCode, 0);
    }
    assert.deepStrictEqual(await uploads(), []);
  });

  it('sends each roster request and reports its outcome in the error', async () => {
    const e = (u) => rosterEvent(u[0], u[1]);
    const cases = [
      // [method, args, script, upload, code]
      ['inviteContact', ['bob', 'hi there'], null, 'ADD bob hi there -', 0],
      ['inviteContact', ['bob', ''], ack({ status: 7 }), 'ADD bob  -', 303],
      ['acceptInvitation', ['bob'], ack({}, [e(['ACCEPT', 'bob'])]), 'ACCEPT bob  -', 0],
      ['declineInvitation', ['carol'], null, 'DECLINE carol  -', 0],
      ['addToBlackList', ['dave', true], ack({}, [e(['BAN', 'dave'])]), 'BAN dave  bi', 0],
      ['addToBlackList', ['erin', false], ack({}, [e(['BAN', 'erin'])]), 'BAN erin  -', 0],
      ['removeFromBlackList', ['dave'], ack({}, [e(['ALLOW', 'dave'])]), 'ALLOW dave  -', 0],
      // Numbers become their decimal text, in order.
      ['saveBlackList', [['b1', 42]], ack({}, [e(['BAN', 'b1']), e(['BAN', '42'])]), 'BAN b1,42  -', 0],
      ['acceptInvitation', ['frank'], ack({ status: 7 }), 'ACCEPT frank  -', 303],
    ];
    for (const [method, args, script, upload, code] of cases) {
      await chat.control('reset', { keepConnections: true });
      if (script) await chat.control('ack', script);
      const error = new KXError();
      assert.strictEqual(contacts[method](...args, error, 'extra'), undefined, method);
      assert.strictEqual(error.errorCode, code, `${method} ${JSON.stringify(args)}: ${error.description}`);
      assert.deepStrictEqual(await uploads(), [upload], method);
    }
    const error = new KXError();
    assert.deepStrictEqual(contacts.allContacts(error), ['bob']);
    assert.deepStrictEqual(contacts.blacklist(error), ['erin', 'b1', '42']);
    // The store holds what the confirmations brought.
    const store = storeOf(alice);
    const rows = (query) => sql(store, query);
    assert.strictEqual(rows('SELECT username FROM contact;'), 'bob');
    assert.strictEqual(rows('SELECT username FROM blacklist ORDER BY username;'), '42\nb1\nerin');
    // An empty list sends nothing and succeeds.
    await chat.control('reset', { keepConnections: true });
    contacts.saveBlackList([], error);
    assert.strictEqual(error.errorCode, 0);
    assert.deepStrictEqual(await uploads(), []);
  });

  it('reads the lists from the server, the store and the cache', async () => {
    await rest.control('next', { path: '/org/app/users/alice/rosters/', body: JSON.stringify({ data: { version: 'v2', roster: ['x', 'y'] } }) });
    await rest.control('next', { path: '/org/app/users/alice/blocks/users', body: JSON.stringify({ data: ['z'] }) });
    await rest.control('next', { path: '/org/app/users/alice/resources', body: JSON.stringify({ data: [{ res: 'pc1' }] }) });
    const error = new KXError();
    assert.deepStrictEqual(contacts.getContactsFromServer(error), ['x', 'y']);
    assert.deepStrictEqual(contacts.getBlackListFromServer(error), ['z']);
    assert.deepStrictEqual(contacts.getSelfIdsOnOtherPlatform(error), ['alice/pc1']);
    assert.strictEqual(error.errorCode, 0);
    assert.deepStrictEqual(contacts.getContactsFromDB(error), ['x', 'y']);
    assert.deepStrictEqual(contacts.getBlackListFromDB(error), ['z']);
    assert.deepStrictEqual(contacts.allContacts(error), ['x', 'y']);
    assert.deepStrictEqual(contacts.blacklist(error), ['z']);
    const store = storeOf(alice);
    const rows = (query) => sql(store, query);
    assert.strictEqual(rows('SELECT username FROM contact ORDER BY username;'), 'x\ny');
    assert.strictEqual(rows('SELECT username FROM blacklist;'), 'z');
    // A refused read leaves an empty list and the code.
    await rest.control('next', { path: '/org/app/users/alice/resources', status: 500 });
    assert.deepStrictEqual(contacts.getSelfIdsOnOtherPlatform(error), []);
    assert.notStrictEqual(error.errorCode, 0);
  });

  it('a deletion keeps or removes the conversation with that user', async () => {
    const conn = await connectionOf(chat, 'alice');
    const store = storeOf(alice);
    const rows = (query) => sql(store, query);
    for (const [id, peer, keep, left] of [['5001', 'gina', true, 'gina'], ['5002', 'hank', false, '']]) {
      await chat.control('push', {
        conn, command: 'SYNC',
        record: { metas: [{ id, from: Object.assign(address(peer), { client_resource: 'r1' }), to: address('alice'), ns: 'CHAT', timestamp: '4102444800000', body: { type: 'CHAT', from: { name: peer }, to: { name: 'alice' }, contents: [{ type: 'TEXT', text: 'hi' }] } }] },
      });
      await stored(store, `SELECT count(*) FROM conversation WHERE id = '${peer}';`, '1');
      await chat.control('ack', ack({}, [rosterEvent('REMOVE', peer)]));
      const error = new KXError();
      contacts.deleteContact(peer, error, keep);
      assert.strictEqual(error.errorCode, 0);
      assert.strictEqual(rows(`SELECT id FROM conversation WHERE id = '${peer}';`), left, peer);
    }
  });

  it('a manager object keeps reaching its engine manager after its client was dropped', async () => {
    const error = new KXError();
    const orphan = (() => newUser(chat, rest.url, dir, '').client.getContactManager())();
    require('node:v8').setFlagsFromString('--expose-gc');
    require('node:vm').runInNewContext('gc')();
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepStrictEqual(orphan.allContacts(error), []);
    assert.strictEqual(error.errorCode, 201);
  });

  it('a manager object made with new, and every method before login, reach no engine', async () => {
    const detached = new KXContactManager();
    const user = newUser(chat, rest.url, dir, '');
    const loggedOut = user.client.getContactManager();
    for (const [method, kinds] of Object.entries(signatures)) {
      const error = new KXError();
      const args = kinds.map((k) => (k === 'error' ? error : good[k]()));
      assert.strictEqual(detached[method](...args), undefined, method);
      assert.strictEqual(error.errorCode, 0, method);
      const result = loggedOut[method](...args);
      if (kinds.includes('listener')) continue;
      assert.strictEqual(error.errorCode, 201, method);
      if (result !== undefined) assert.deepStrictEqual(result, [], method);
    }
    assert.deepStrictEqual(await uploads(), []);
    assert.deepStrictEqual(await requests(), []);
  });
});
