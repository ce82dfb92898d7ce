'use strict';
// Group tests' set-up: the loopback chat server and HTTP service (its group model on, REST of
// every client there), users logged in with the tokens the model knows, the recorded REST
// requests and MUC notifications pushed by the chat server.
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('../../..');
const { waitFor } = require('./wait');
const { loopbackConfigs } = require('./chat');
const { startChatServer, startHttpService } = require('./loopback');

const { KXClient, KXError } = kalvexo;

function getJson(port, route) {
  return new Promise((resolve, reject) => {
    http.get(`http://127.0.0.1:${port}${route}`, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve(JSON.parse(text)));
    }).once('error', reject);
  });
}


class GroupWorld {
  async start() {
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxngroup-'));
    this.chat = await startChatServer();
    this.rest = await startHttpService();
    this.restPort = Number(new URL(this.rest.url).port);
    this.clients = [];
  }

  async stop() {
    for (const client of this.clients) client.logout();
    await this.chat.stop();
    await this.rest.stop();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }

  async reset() {
    await this.chat.control('reset');
    await this.rest.control('reset');
    this.seen = 0;
    await this.rest.control('muc-model', { chatControl: `http://127.0.0.1:${this.chat.ports.control}` });
  }

  // A client of user name, logged in; its work folder is client.work. configure(configs) may
  // change the options first.
  user(name, configure) {
    const work = fs.mkdtempSync(path.join(this.dir, name + '-'));
    const configs = loopbackConfigs(work, { chatPort: this.chat.ports.virlo, restServer: this.rest.url });
    if (configure) configure(configs);
    const client = new KXClient(configs);
    const result = client.loginWithToken(name, 'tok-' + name);
    if (result.errorCode !== 0) throw new Error(`login of ${name}: ${result.errorCode} ${result.description}`);
    client.work = work;
    this.clients.push(client);
    return client;
  }

  // The REST requests recorded since the last call (control requests are never recorded).
  async requests() {
    const all = await getJson(this.restPort, '/__control/requests');
    const fresh = all.slice(this.seen || 0);
    this.seen = all.length;
    return fresh;
  }

  async forgetRequests() {
    await this.requests();
  }

  reply(reply) {
    return this.rest.control('next', reply);
  }

  // One MUC notification from the chat server to user's connections.
  muc(notification) {
    return this.chat.control('muc', notification);
  }
}

// A fresh error object, also as the last argument in tables.
const err = () => new KXError();

module.exports = { GroupWorld, waitFor, err, kalvexo };
