'use strict';
// The downloads of one login end with it: those its logout finds running or still queued report
// 201 once, write no file and never start in the next login of the same client, whose own
// downloads do not wait behind them while the service still holds the first ones' answers.
const { describe, it } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const kalvexo = require('../..');
const { loggedIn, waitFor } = require('./support/chat');
const { fileServicesHooks } = require('./support/services');

describe('a login right after a logout', () => {
  const world = fileServicesHooks('kxnnextlogin-');

  const recorded = async () => (await fetch(`${world.service.url}/__control/requests`)).json();
  const kinds = [
    ['attachment', (chat, message) => chat.downloadMessageAttachments(message),
      (body) => body.remotePath(), (body) => body.localPath()],
    ['thumbnail', (chat, message) => chat.downloadMessageThumbnail(message),
      (body) => body.thumbnailRemotePath() || body.remotePath(), (body) => body.thumbnailLocalPath()],
  ];
  for (const [kind, download, remoteOf, localOf] of kinds) {
    it(`starts no ${kind} download of the login before and runs its own`, async () => {
      const noThumbnails = (configs) => configs.setAutoDownloadThumbnail(false);
      const carol = loggedIn(world.dir, world.server, 'carol', { restServer: world.service.url, configure: noThumbnails });
      const alice = loggedIn(world.dir, world.server, 'alice', { restServer: world.service.url });
      try {
        const chat = carol.getChatManager();
        const arrived = [];
        const listener = new kalvexo.KXChatManagerListener();
        listener.onReceiveMessages = (messages) => arrived.push(...messages);
        chat.addListener(listener);
        const source = path.join(alice.work, 'sent.png');
        fs.writeFileSync(source, Buffer.alloc(20000, 7));
        for (let i = 0; i < 10; ++i) {
          const body = new kalvexo.KXImageMessageBody(source, '');
          await alice.getChatManager().sendMessageAsync(kalvexo.createSendMessage('alice', 'carol', body, 0));
        }
        await waitFor(() => arrived.length === 10, 'the ten messages');
        const [first, second] = [arrived.slice(0, 5), arrived.slice(5)];
        const pathOf = (message) => new URL(remoteOf(message.bodies()[0])).pathname;
        const firstPaths = first.map(pathOf);
        for (const urlPath of firstPaths) {
          await world.service.control('next', { method: 'GET', path: urlPath, hold: true });
        }
        const reports = new Map();
        for (const message of arrived) {
          const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
          const heard = (code) => reports.set(message.msgId(), [...(reports.get(message.msgId()) || []), code]);
          callback.onSuccess = () => heard(0);
          callback.onFail = (error) => heard(error.errorCode);
          message.setCallback(callback);
        }
        const firstRequests = async () =>
          (await recorded()).filter((r) => r.method === 'GET' && firstPaths.includes(r.url.split('?')[0])).length;

        // Two run at a time: two held by the service, three queued behind them.
        for (const message of first) download(chat, message);
        while (await firstRequests() < 2) await new Promise((resolve) => setTimeout(resolve, 20));
        carol.logout();
        assert.strictEqual(carol.loginWithToken('carol', 'tok-carol').errorCode, 0);
        for (const message of second) download(chat, message);
        const heardOf = (messages) => () => messages.every((message) => reports.has(message.msgId()));
        await waitFor(heardOf(second), 'the second login\'s downloads');
        await waitFor(heardOf(first), 'the first login\'s reports');

        const codes = (messages) => messages.map((message) => reports.get(message.msgId()));
        assert.deepStrictEqual(codes(second), [[0], [0], [0], [0], [0]]);
        assert.deepStrictEqual(codes(first), [[201], [201], [201], [201], [201]]);
        assert.strictEqual(await firstRequests(), 2);
        const folder = path.dirname(localOf(second[0].bodies()[0]));
        const left = fs.readdirSync(folder);
        for (const message of first) {
          const name = path.basename(pathOf(message));
          assert.deepStrictEqual(left.filter((file) => file.includes(name)), [], `a file of ${name}`);
        }
        for (const message of second) assert.ok(fs.existsSync(localOf(message.bodies()[0])));
      } finally {
        await world.service.control('release');
        carol.logout();
        alice.logout();
      }
    });
  }
});
