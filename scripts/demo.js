'use strict';
// `npm start`: the loopback chat server and HTTP service of test/service, and two users who log
// in with a password, exchange text, location, command and image messages (the image through the
// HTTP file store), read their conversations and unread counts, mark read and log out, all
// through the add-on's JavaScript API. One line per step; exit 0 when every step worked.
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('..');
const { startChatServer, startHttpService } = require('../test/js/support/loopback');
const { waitFor: waitUntil } = require('../test/js/support/wait');

const STEP_MS = 5000;
// A 1x1 PNG: what a user would attach, small enough to show the bytes arrive unchanged.
const IMAGE = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

function step(line) {
  console.log(line);
}

function waitFor(what, check) {
  return waitUntil(check, what, STEP_MS);
}

// A callback whose outcome a step awaits.
function outcome() {
  const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
  const done = new Promise((resolve, reject) => {
    callback.onSuccess = () => resolve();
    callback.onFail = (error) => reject(new Error(`failed with ${error.errorCode}: ${error.description}`));
  });
  return { callback, done };
}

// One user: a client of its own, a chat listener collecting what arrives.
class User {
  constructor(name, services, dir) {
    this.name = name;
    const work = fs.mkdtempSync(path.join(dir, `${name}-`));
    const configs = new kalvexo.KXChatConfigs(work, work, 'org#app');
    const p = configs.privateConfigs();
    p.enableDns = false;
    p.chatServer = '127.0.0.1';
    p.chatPort = services.chat.ports.virlo;
    p.restServer = services.http.url;
    this.client = kalvexo.createKXClient(configs);
    this.received = [];
    this.listener = new kalvexo.KXChatManagerListener();
    this.listener.onReceiveMessages = (messages) => this.received.push(...messages);
    this.listener.onReceiveCmdMessages = (messages) => this.received.push(...messages);
  }

  login(password) {
    const error = this.client.login(this.name, password);
    if (error.errorCode !== 0) throw new Error(`${this.name}: login failed with ${error.errorCode}: ${error.description}`);
    this.chat = this.client.getChatManager();
    this.chat.addListener(this.listener);
    step(`${this.name}: logged in with a password`);
  }

  async send(to, body, what) {
    const message = kalvexo.createSendMessage(this.name, to.name, body, 0);
    const { callback, done } = outcome();
    message.setCallback(callback);
    this.chat.sendMessage(message);
    await done;
    step(`${this.name} -> ${to.name} ${what}`);
    const msgId = message.msgId();
    return waitFor(`${to.name} to receive ${what}`, () => to.received.find((m) => m.msgId() === msgId));
  }

  conversations() {
    const list = this.chat.getConversations().map((c) => `${c.conversationId()} (unread ${c.unreadMessagesCount()})`);
    step(`${this.name}: conversations ${list.join(', ')}`);
  }

  logout() {
    this.chat.removeListener(this.listener);
    this.client.logout();
    step(`${this.name}: logged out`);
  }
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kalvexo-demo-'));
  const chat = await startChatServer();
  const http = await startHttpService();
  const services = { chat, http };
  try {
    step('services: chat server and HTTP service on 127.0.0.1');

    // Routing between logged-in users, the file store, and a key the users trust: the token and
    // security replies of the HTTP service hand it out, so the password goes out encrypted.
    await chat.control('route', {});
    await http.control('files', { on: true });
    const { privateKey } = crypto.generateKeyPairSync('rsa', {
      modulusLength: 2048, privateKeyEncoding: { type: 'pkcs1', format: 'pem' },
      publicKeyEncoding: { type: 'spki', format: 'pem' },
    });
    const { publicKey } = await chat.control('key', { privateKey });
    await http.control('next', { path: '/org/app/token', method: 'POST', times: 2,
      body: JSON.stringify({ access_token: 'demo-token', expires_in: 3600 }) });
    await http.control('next', { path: '/org/app/security', times: 2,
      body: JSON.stringify({ data: { public_key: publicKey, app_security_enabled: true } }) });
    step('services: routing, file store and trusted key set up');

    const alice = new User('alice', services, dir);
    const bob = new User('bob', services, dir);
    alice.login('alice-password');
    bob.login('bob-password');

    const text = await alice.send(bob, new kalvexo.KXTextMessageBody('Hello Bob'), 'text');
    step(`bob <- alice text "${text.bodies()[0].text()}"`);

    const place = await bob.send(alice, new kalvexo.KXLocationMessageBody(48.8584, 2.2945, 'Tour Eiffel'), 'location');
    const where = place.bodies()[0];
    step(`alice <- bob location ${where.latitude()}, ${where.longitude()} "${where.address()}"`);

    const cmd = await alice.send(bob, new kalvexo.KXCmdMessageBody('typing'), 'command');
    step(`bob <- alice command "${cmd.bodies()[0].action()}"`);

    const imageFile = path.join(dir, 'photo.png');
    fs.writeFileSync(imageFile, IMAGE);
    const image = await alice.send(bob, new kalvexo.KXImageMessageBody(imageFile, ''), `image of ${IMAGE.length} bytes, uploaded`);
    // The message's callback also hears the thumbnail fetched on arrival: the body's status tells
    // when the attachment itself is in place.
    const { callback, done } = outcome();
    image.setCallback(callback);
    bob.chat.downloadMessageAttachments(image);
    const body = image.bodies()[0];
    await Promise.race([done.then(() => new Promise(() => {})),
      waitFor('the image download', () => body.downloadStatus() === 1 && fs.existsSync(body.localPath()))]);
    const downloaded = fs.readFileSync(body.localPath());
    if (!downloaded.equals(IMAGE)) throw new Error('the downloaded image differs from the sent one');
    step(`bob <- alice image downloaded, ${downloaded.length} bytes as sent`);

    alice.conversations();
    bob.conversations();
    const withAlice = bob.chat.conversationWithType('alice', 0, false);
    withAlice.markAllMessagesAsRead();
    step(`bob: marked the conversation with alice read (unread ${withAlice.unreadMessagesCount()})`);

    alice.logout();
    bob.logout();
  } finally {
    await chat.stop();
    await http.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  step('services: stopped');
}

main().then(() => process.exit(0), (error) => {
  console.error(`demo failed: ${error.message}`);
  process.exit(1);
});
