'use strict';
// "KXClient" logins and the user's store: names checked before a store is made, and a store that
// does not read fails the login and stays as it is.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { KXClient } = require('../..');
const { startChatServer } = require('./support/loopback');
const { loopbackConfigs } = require('./support/chat');
const { sql } = require('./support/store');

describe('KXClient login and its store', () => {
  let server;
  let dir;

  before(async () => {
    server = await startChatServer();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnlogin-'));
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  function newClient() {
    const work = fs.mkdtempSync(path.join(dir, 'w'));
    const client = new KXClient(loopbackConfigs(work, { chatPort: server.ports.virlo }));
    return { client, work, stores: path.join(work, 'kalvexoDB') };
  }

  function entries(folder) {
    return fs.existsSync(folder) ? fs.readdirSync(folder) : [];
  }

  it('refuses an illegal name with 101 before any store file is made', async () => {
    await server.control('reset');
    const { client, work, stores } = newClient();
    const illegal = ['', ' ', 'a/b', '../x', 'a\0b', 'a'.repeat(300), 'a'.repeat(256), '.', '..',
      'ålice', 'a b', '😀', 'a\\b'];
    for (const name of illegal) {
      for (const error of [client.loginWithToken(name, 'tok'), client.login(name, 'pw')]) {
        assert.deepStrictEqual([error.errorCode, error.description], [101, 'Username is illegal'],
          JSON.stringify(name));
      }
      assert.deepStrictEqual(entries(stores), [], JSON.stringify(name));
    }
    assert.deepStrictEqual(entries(path.join(work, 'appdata')), []);
  });

  it('logs in a name as long as the rule allows, its store files within the name limit', async () => {
    await server.control('reset');
    const { client, stores } = newClient();
    for (const name of ['b'.repeat(244), 'c'.repeat(255), 'c'.repeat(254) + 'd']) {
      assert.strictEqual(client.loginWithToken(name, 'tok').errorCode, 0, `${name.length} bytes`);
      const files = entries(stores);
      assert.ok(files.some((file) => file.endsWith('.db-wal')), files.join(' '));
      for (const file of files) assert.ok(Buffer.byteLength(file) <= 255, file);
      client.logout();
    }
    assert.strictEqual(entries(stores).length, 3);
  });

  it('fails the login on a store that does not read with 3 and keeps its bytes', async () => {
    await server.control('reset');
    const { client, stores } = newClient();
    assert.strictEqual(client.loginWithToken('alice', 'tok-alice').errorCode, 0);
    client.logout();
    const file = path.join(stores, 'alice.db');
    sql(file, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) " +
      "INSERT INTO message (msgid, conversation, msgbody, servertime) " +
      "SELECT 'm' || i, 'bob', printf('%.300c', 'x'), i FROM n");
    const backup = fs.readFileSync(file);
    // A page in the middle overwritten, as a copy taken while a checkpoint wrote may have it.
    const pageSize = backup.readUInt16BE(16);
    const pages = backup.length / pageSize;
    const spoiled = Buffer.from(backup);
    spoiled.fill(0xa5, Math.floor(pages / 2) * pageSize, (Math.floor(pages / 2) + 1) * pageSize);
    fs.writeFileSync(file, spoiled);
    assert.throws(() => sql(file, 'SELECT count(*), sum(length(msgbody)) FROM message'),
      /database disk image is malformed/);
    for (const companion of ['-wal', '-shm']) fs.rmSync(file + companion, { force: true });

    const error = client.loginWithToken('alice', 'tok-alice');
    assert.deepStrictEqual([error.errorCode, error.description], [3, 'Database operation failed']);
    assert.ok(fs.readFileSync(file).equals(spoiled), 'the store was written to');
    assert.strictEqual(client.getLoginInfo().loginUser(), '');

    // The user puts the backup back and logs in again.
    fs.writeFileSync(file, backup);
    assert.strictEqual(client.loginWithToken('alice', 'tok-alice').errorCode, 0);
    client.logout();
  });
});
