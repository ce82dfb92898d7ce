'use strict';
// "KXClient" against the loopback chat server: construction, login and logout, the error
// results and the argument conventions.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const kalvexo = require('../..');
const { startChatServer } = require('./support/loopback');
const { waitFor } = require('./support/wait');
const { loopbackConfigs } = require('./support/chat');

const { KXChatConfigs, KXClient, KXError } = kalvexo;

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');
const { wrongClass } = require('./support/errors');

describe('KXClient', () => {
  let server;
  let dir;

  before(async () => {
    server = await startChatServer();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnclient-'));
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  function options() {
    return loopbackConfigs(fs.mkdtempSync(path.join(dir, 'w')), { chatPort: server.ports.virlo });
  }

  it('throws without a KXChatConfigs object', () => {
    for (const args of [[], ['options'], [5]]) {
      assert.throws(() => new KXClient(...args), { message: 'Invalid params numbers.' });
      assert.throws(() => kalvexo.createKXClient(...args), { message: 'Invalid params numbers.' });
    }
    for (const wrong of [{}, new KXError()]) {
      assert.throws(() => new KXClient(wrong), wrongClass('KXChatConfigs'));
    }
  });

  it('keeps the very options object it was made from', () => {
    const configs = options();
    for (const client of [new KXClient(configs), kalvexo.createKXClient(configs, 'extra')]) {
      assert.ok(client instanceof KXClient);
      assert.strictEqual(client.getChatConfigs(), configs);
    }
  });

  it('logs in with a token, refuses a second user and logs out', async () => {
    await server.control('reset');
    const client = kalvexo.createKXClient(options());
    const ok = client.loginWithToken('alice', 'tok-alice');
    assert.ok(ok instanceof KXError);
    assert.deepStrictEqual([ok.errorCode, ok.description], [0, 'No error']);
    assert.strictEqual(client.loginWithToken('bob', 'tok-bob').errorCode, 200);
    const info = client.getLoginInfo();
    assert.ok(info instanceof kalvexo.KXLoginInfo);
    assert.strictEqual(info.loginUser(), 'alice');
    assert.strictEqual(info.loginToken(), 'tok-alice');
    assert.notStrictEqual(client.getLoginInfo(), info);
    assert.strictEqual(client.logout(), undefined);
    assert.strictEqual(client.loginWithToken('bob', 'tok-bob').errorCode, 0);
    assert.strictEqual(info.loginUser(), 'bob');
    client.logout();
  });

  it('reports the server refusal in the returned error', async () => {
    await server.control('reset');
    await server.control('provision', { status: 2 });
    const client = new KXClient(options());
    const refused = client.loginWithToken('alice', 'tok-alice');
    assert.strictEqual(refused.errorCode, 202);
    assert.notStrictEqual(refused.description, 'No error');
    assert.strictEqual(client.loginWithToken('alice', 'tok-alice').errorCode, 0);
    client.logout();
  });

  it('answers undefined for wrong arguments and starts no login', async () => {
    await server.control('reset');
    const client = new KXClient(options());
    for (const args of [[], ['alice'], ['alice', 5], [5, 'tok']]) {
      assert.strictEqual(client.login(...args), undefined, JSON.stringify(args));
      assert.strictEqual(client.loginWithToken(...args), undefined, JSON.stringify(args));
      assert.strictEqual(client.createAccount(...args), undefined, JSON.stringify(args));
    }
    assert.strictEqual(client.changeAppkey(), undefined);
    assert.strictEqual(client.changeAppkey(5), undefined);
    const connections = await new Promise((resolve, reject) => {
      require('node:http').get(`http://127.0.0.1:${server.ports.control}/__control/connections`, (res) => {
        let text = '';
        res.on('data', (c) => { text += c; });
        res.on('end', () => resolve(JSON.parse(text)));
      }).once('error', reject);
    });
    assert.deepStrictEqual(connections, []);
  });

  it('takes the KXError out-parameter last, refusing an object of another class', () => {
    const client = new KXClient(options());
    const error = new KXError();
    assert.strictEqual(client.kickAllDevices('alice', 'pw'), undefined);
    assert.deepStrictEqual([error.errorCode, error.description], [0, 'No error']);
    assert.throws(() => client.kickAllDevices('alice', 'pw', {}), wrongClass('KXError'));
    assert.throws(() => client.kickDevice('alice', 'pw', 'res', options()), { name: 'TypeError' });
    assert.strictEqual(client.kickDevice('alice', 'pw', 'res'), undefined);
    // The REST address goes nowhere: the failure is written into the object given.
    client.kickAllDevices('alice', 'pw', error, 'extra');
    assert.notStrictEqual(error.errorCode, 0);
  });

  it('lists no device when the REST service is unreachable, with the failure in the error', () => {
    const client = new KXClient(options());
    const error = new KXError();
    assert.strictEqual(client.getLoggedInDevicesFromServer('alice', 'pw'), undefined);
    assert.strictEqual(client.getLoggedInDevicesFromServer('alice', 5, error), undefined);
    assert.deepStrictEqual(client.getLoggedInDevicesFromServer('alice', 'pw', error), []);
    assert.notStrictEqual(error.errorCode, 0);
  });

  it('hands connection events to a registered listener until it is removed', async () => {
    await server.control('reset');
    const client = new KXClient(options());
    const events = [];
    let listener = new kalvexo.KXConnectionListener();
    listener.onConnect = () => events.push('connect');
    listener.onDisconnect = (error) => events.push(['disconnect', error instanceof KXError, typeof error.errorCode]);
    listener.onConnect = 'not a function';
    assert.strictEqual(listener.onConnect, undefined);
    client.addConnectionListener(listener);
    client.addConnectionListener(listener);
    const removable = new kalvexo.KXConnectionListener();
    removable.onConnect = () => events.push('removed one');
    client.addConnectionListener(removable);
    client.removeConnectionListener(removable);
    assert.throws(() => client.addConnectionListener(new KXError()),
      wrongClass('KXConnectionListener'));
    assert.strictEqual(client.addConnectionListener('x'), undefined);
    // Only the client holds the listener now.
    listener = undefined;
    gc();
    assert.strictEqual(client.loginWithToken('alice', 'tok-alice').errorCode, 0);
    await waitFor(() => events.length >= 1);
    // The server drops the link.
    await server.control('reset');
    await waitFor(() => events.length >= 2);
    client.logout();
    assert.deepStrictEqual(events, ['connect', ['disconnect', true, 'number']]);
  });

  it('reports a throwing listener as an uncaught exception and delivers the later events', async () => {
    await server.control('reset');
    const root = JSON.stringify(path.join(__dirname, '..', '..'));
    const script = `
      const k = require(${root});
      const http = require('node:http');
      const caught = []; const seen = [];
      process.on('uncaughtException', (e) => caught.push(e.message));
      const work = require('fs').mkdtempSync(require('path').join(${JSON.stringify(dir)}, 't'));
      const c = new k.KXChatConfigs(work, work, 'org#app');
      const p = c.privateConfigs();
      p.enableDns = false; p.chatServer = '127.0.0.1'; p.chatPort = ${server.ports.virlo};
      p.restServer = 'http://127.0.0.1:9';
      const client = new k.KXClient(c);
      const l = new k.KXConnectionListener();
      l.onConnect = () => {
        seen.push('connect');
        http.request({ host: '127.0.0.1', port: ${server.ports.control}, method: 'POST', path: '/__control/reset' }).end('{}');
        throw new Error('listener fault');
      };
      l.onDisconnect = () => {
        seen.push('disconnect');
        client.logout();
        clearTimeout(keep);
        console.log(JSON.stringify({ caught, seen }));
      };
      client.addConnectionListener(l);
      client.loginWithToken('dave', 'tok-dave');
      const keep = setTimeout(() => {}, 10000);`;
    const out = execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 15000 });
    assert.deepStrictEqual(JSON.parse(out.trim()), { caught: ['listener fault'], seen: ['connect', 'disconnect'] });
  });

  it('registers multi-device listeners, refusing other objects', () => {
    const client = new KXClient(options());
    const listener = new kalvexo.KXMultiDevicesListener();
    listener.onContactMultiDevicesEvent = () => {};
    listener.onGroupMultiDevicesEvent = 1;
    assert.strictEqual(listener.onContactMultiDevicesEvent, undefined);
    for (const call of ['addMultiDevicesListener', 'removeMultiDevicesListener']) {
      assert.strictEqual(client[call](), undefined);
      assert.strictEqual(client[call]('x'), undefined);
      assert.throws(() => client[call](new kalvexo.KXConnectionListener()),
        wrongClass('KXMultiDevicesListener'));
    }
    client.addMultiDevicesListener(listener);
    client.addMultiDevicesListener(listener);
    client.removeMultiDevicesListener(listener);
    client.addMultiDevicesListener(listener);
    assert.strictEqual(client.clearAllMultiDevicesListeners(), undefined);
  });

  it('ignores network changes of the wrong kinds', () => {
    const client = new KXClient(options());
    for (const args of [[], [1], ['2', false], [2.9, false]]) {
      assert.strictEqual(client.onNetworkChanged(...args), undefined);
    }
    assert.strictEqual(client.disconnect(), undefined);
    assert.strictEqual(client.reconnect(), undefined);
  });

  it('keeps its options object alive', () => {
    const script = `
      const k = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
      let client = new k.KXClient(new k.KXChatConfigs('/tmp', '/tmp', 'org#app'));
      global.gc(); global.gc();
      console.log(client.getChatConfigs().getAppKey());`;
    const out = execFileSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8', timeout: 20000 });
    assert.strictEqual(out.trim(), 'org#app');
  });

  // A logged-in client keeps the process running until its logout, as a socket does: one that
  // ends by its end lets go first.
  for (const how of ['process.exit()', 'its end after unref()', 'a worker ending by terminate()']) {
    it(`ends within 3 s with a user logged in, by ${how}`, () => {
      const root = JSON.stringify(path.join(__dirname, '..', '..'));
      const body = `
        const k = require(${root});
        const work = require('fs').mkdtempSync(require('path').join(${JSON.stringify(dir)}, 'e'));
        const c = new k.KXChatConfigs(work, work, 'org#app');
        const p = c.privateConfigs();
        p.enableDns = false; p.chatServer = '127.0.0.1'; p.chatPort = ${server.ports.virlo};
        p.restServer = 'http://127.0.0.1:9';
        globalThis.client = new k.KXClient(c);
        const code = globalThis.client.loginWithToken('carol', 'tok-carol').errorCode;`;
      let script;
      if (how === 'process.exit()') script = `${body}; console.log(code); process.exit(0);`;
      else if (how === 'its end after unref()') script = `${body}; globalThis.client.unref(); console.log(code);`;
      else {
        script = `
          const { Worker } = require('node:worker_threads');
          const w = new Worker(${JSON.stringify(`${body}; require('node:worker_threads').parentPort.postMessage(code);`)}, { eval: true });
          w.on('message', (code) => { console.log(code); w.terminate(); });`;
      }
      const started = Date.now();
      const out = execFileSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 10000 });
      assert.strictEqual(out.trim(), '0');
      assert.ok(Date.now() - started < 3000 + 1500, `took ${Date.now() - started} ms`);
    });
  }
});
