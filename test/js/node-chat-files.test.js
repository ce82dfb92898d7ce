'use strict';
// Messages with attachments through "KXChatManager": uploads to the HTTP service's file store
// with their progress, downloads by the peer, a refused upload, and processes or workers that
// end while a transfer waits on a reply the service holds back.
const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const kalvexo = require('../..');
const { waitFor, loggedIn, recorder, callbackInto } = require('./support/chat');
const { runProgram } = require('./support/program');
const { fileServicesHooks } = require('./support/services');

function requests(service) {
  return new Promise((resolve, reject) => {
    http.get(`${service.url}/__control/requests`, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve(JSON.parse(text)));
    }).once('error', reject);
  });
}

describe('messages with attachments', () => {
  const world = fileServicesHooks('kxnchat-files-');
  let alice;
  let bob;
  let events;

  beforeEach(async () => {
    alice = loggedIn(world.dir, world.server, 'alice', { restServer: world.service.url });
    // Bob fetches nothing by himself: an automatic download of a received message reports to the
    // callback a case sets on that message (the stored message is the one getMessage hands out),
    // so the image thumbnail's success could pass for the image's own download.
    bob = loggedIn(world.dir, world.server, 'bob', { restServer: world.service.url,
      configure: (configs) => configs.setAutoDownloadThumbnail(false) });
    events = [];
    alice.getChatManager().addListener(recorder(events, 'alice:'));
    bob.getChatManager().addListener(recorder(events, 'bob:'));
  });
  afterEach(() => {
    alice.logout();
    bob.logout();
  });

  const named = (prefix) => events.filter((e) => e[0].startsWith(prefix));

  function file(name, size) {
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; ++i) bytes[i] = (i * 31 + name.length) & 0xff;
    const where = path.join(world.dir, name);
    fs.writeFileSync(where, bytes);
    return where;
  }

  const kinds = [
    ['image', (f) => new kalvexo.KXImageMessageBody(f, '')],
    ['file', (f) => new kalvexo.KXFileMessageBody(f)],
    ['voice', (f) => new kalvexo.KXVoiceMessageBody(f, 3)],
    ['video', (f) => new kalvexo.KXVideoMessageBody(f, '')],
  ];

  it('reports progress then one success for each kind, and the peer downloads the bytes', async () => {
    const sent = [];
    for (const [kind, body] of kinds) {
      const local = file(`${kind}.bin`, 200000 + sent.length);
      const message = kalvexo.createSendMessage('alice', 'bob', body(local), 0);
      message.setCallback(callbackInto(events, `${kind}:`));
      alice.getChatManager().sendMessage(message);
      sent.push([kind, message, local]);
    }
    await waitFor(() => kinds.every(([kind]) => named(`${kind}:success`).length === 1), 'the uploads');
    for (const [kind, message] of sent) {
      const reports = named(`${kind}:`);
      const progress = reports.slice(0, -1).map((e) => e[1]);
      assert.deepStrictEqual(reports.slice(-1), [[`${kind}:success`, 0, 0]], kind);
      assert.ok(progress.length > 0 && progress.every((p) => typeof p === 'number' && p >= 0 && p <= 100), `${kind}: ${progress}`);
      assert.deepStrictEqual(progress, [...progress].sort((x, y) => x - y), kind);
      assert.match(message.bodies()[0].remotePath(), /\/chatfiles\//);
    }
    assert.deepStrictEqual(named('alice:status').concat(named('alice:attachments')), []);
    await waitFor(() => named('bob:receive').flatMap((e) => e[1]).length === kinds.length, 'the receipts');

    for (const [kind, message, local] of sent) {
      const received = bob.getChatManager().getMessage(message.msgId());
      received.setCallback(callbackInto(events, `down ${kind}:`));
      bob.getChatManager().downloadMessageAttachments(received);
      await waitFor(() => named(`down ${kind}:success`).length === 1, `the download of the ${kind}`);
      const body = received.bodies()[0];
      assert.ok(fs.readFileSync(body.localPath()).equals(fs.readFileSync(local)), kind);
      assert.strictEqual(body.downloadStatus(), 1, kind);
    }
  });

  it('downloads a thumbnail through its own call', async () => {
    // A receiver that fetches no thumbnail by itself.
    const dora = loggedIn(world.dir, world.server, 'dora', { restServer: world.service.url,
      configure: (configs) => configs.setAutoDownloadThumbnail(false) });
    dora.getChatManager().addListener(recorder(events, 'dora:'));
    const message = kalvexo.createSendMessage('alice', 'dora', kinds[0][1](file('thumb.png', 5000)), 0);
    alice.getChatManager().sendMessage(message);
    await waitFor(() => named('dora:receive').length === 1, 'the receipt');
    // By the id dora got: the sender's message takes the server's id only once its ack is in.
    const received = dora.getChatManager().getMessage(named('dora:receive')[0][1][0]);
    assert.strictEqual(received.bodies()[0].thumbnailDownloadStatus(), 3);
    received.setCallback(callbackInto(events, 'thumb:'));
    dora.getChatManager().downloadMessageThumbnail(received);
    await waitFor(() => named('thumb:success').length === 1, 'the thumbnail');
    const downloads = (await requests(world.service)).filter((r) => r.method === 'GET' && r.url.includes('/chatfiles/'));
    assert.strictEqual(downloads.length, 1);
    assert.ok(downloads[0].headers.some(([name, value]) => name.toLowerCase() === 'thumbnail' && value === 'true'));
    assert.strictEqual(received.bodies()[0].thumbnailDownloadStatus(), 1);
    dora.logout();
  });

  it('reports a refused upload once through onFail, with no success and no status event', async () => {
    // The engine tries an upload again once: both are refused.
    await world.service.control('next', { method: 'POST', path: '/org/app/chatfiles', status: 500, body: '{}', times: 5 });
    const message = kalvexo.createSendMessage('alice', 'bob', new kalvexo.KXFileMessageBody(file('refused.bin', 1000)), 0);
    message.setCallback(callbackInto(events, 'refused:'));
    alice.getChatManager().sendMessage(message);
    await waitFor(() => named('refused:fail').length === 1, 'the failure');
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepStrictEqual(named('refused:').filter((e) => e[0] !== 'refused:progress'), [['refused:fail', named('refused:fail')[0][1]]]);
    assert.notStrictEqual(named('refused:fail')[0][1], 0);
    assert.deepStrictEqual(named('alice:status'), []);
    assert.deepStrictEqual(named('bob:'), []);
  });

  // The send has no callback, so it holds nothing: the end of a script that let go of its client
  // (unref()) is the process's end.
  for (const how of ['process.exit()', 'its end after unref()', 'a worker ending by terminate()']) {
    it(`ends within 3 s while an upload waits on a held reply, by ${how}`, async () => {
      await world.service.control('next', { method: 'POST', path: '/org/app/chatfiles', delayMs: 60000 });
      const root = JSON.stringify(path.join(__dirname, '..', '..'));
      const local = JSON.stringify(file('held.bin', 100000));
      const body = `
        const k = require(${root});
        const { loggedIn, tempDir } = require(${JSON.stringify(path.join(__dirname, 'support', 'chat'))});
        const client = loggedIn(tempDir('kxnchat-held-'), { ports: { virlo: ${world.server.ports.virlo} } }, 'carol',
          { restServer: ${JSON.stringify(world.service.url)} });
        globalThis.client = client;
        const message = k.createSendMessage('carol', 'bob', new k.KXFileMessageBody(${local}), 0);
        client.getChatManager().sendMessage(message);
        const held = () => new Promise((resolve) => require('http').get(${JSON.stringify(`${world.service.url}/__control/requests`)}, (r) => {
          let t = ''; r.on('data', (c) => { t += c; }); r.on('end', () => resolve(JSON.parse(t).some((q) => q.method === 'POST')));
        }));
        const waitHeld = async () => { while (!(await held())) await new Promise((r) => setTimeout(r, 20)); };`;
      let script;
      if (how === 'process.exit()') script = `${body} waitHeld().then(() => { console.log('held'); process.exit(0); });`;
      else if (how === 'its end after unref()') script = `${body} waitHeld().then(() => { client.unref(); console.log('held'); });`;
      else {
        script = `
          const { Worker } = require('node:worker_threads');
          const w = new Worker(${JSON.stringify(`${body} waitHeld().then(() => require('node:worker_threads').parentPort.postMessage('held'));`)}, { eval: true });
          w.on('message', (text) => { console.log(text); w.terminate(); });`;
      }
      // Timed from the moment the upload is held to the process's exit.
      let heldAt = 0;
      const run = await runProgram(script, { killAfterMs: 15000, onLine: (line) => {
        if (!heldAt && line.includes('held')) heldAt = Date.now();
      } });
      const took = Date.now() - heldAt;
      assert.deepStrictEqual([run.code, run.signal, run.lines], [0, null, ['held']], run.err);
      assert.ok(took < 3000, `took ${took} ms`);
    });
  }
});
