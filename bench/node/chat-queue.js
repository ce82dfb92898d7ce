'use strict';
// What the add-on's receive benchmarks (e2e-bench.js, memory-bench.js) share: a user's queue of
// text metas on the loopback chat server, the NOTICE that starts its pulls, a listener counting
// what arrives, and the run with an add-on client logged in there.
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

const kalvexo = require(path.join(__dirname, '..', '..'));
const { startChatServer } = require(path.join(__dirname, '..', '..', 'test', 'js', 'support', 'loopback'));

const text = 'see you at the station at half past six, bring the tickets and the map';

function getJson(port, route) {
  return new Promise((resolve, reject) => {
    http.get(`http://127.0.0.1:${port}/__control/${route}`, (response) => {
      let body = '';
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve(JSON.parse(body)));
    }).once('error', reject);
  });
}

const queueOf = (user) => ({ app_key: 'org#app', name: user, domain: 'kalvexo.com' });

// Queues count text messages from alice for the user, in pages of pageSize. Their ids stay clear
// of the ids the server gives sends of the same run (from 1000 up), which the store would take for
// messages it has.
let nextId = 1000000000;
async function storeQueue(server, user, count, pageSize) {
  const queue = queueOf(user);
  const metas = [];
  for (let i = 0; i < count; ++i, ++nextId) {
    metas.push({
      id: String(nextId), ns: 'CHAT', timestamp: String(1700000000000 + nextId),
      from: { app_key: 'org#app', name: 'alice', domain: 'kalvexo.com', client_resource: 'r1' },
      to: queue,
      body: { type: 'CHAT', from: { name: 'alice' }, to: { name: user }, contents: [{ type: 'TEXT', text }] },
    });
  }
  await server.control('queue', { queue, metas, pageSize });
}

// The NOTICE of the user's queue, on that user's open connection.
async function noticeOf(server, user) {
  const connections = await getJson(server.ports.control, 'connections');
  const conn = connections.find((c) => c.open && c.user === user);
  if (!conn) throw new Error(`${user} has no open connection`);
  return { queue: queueOf(user), conn: conn.id };
}

// A chat manager listener that counts the messages it hears; arrival(count, ms) promises count
// more of them, rejected if they have not all come within ms.
function receiveCounter() {
  const listener = new kalvexo.KXChatManagerListener();
  let received = 0;
  let wanted = 0;
  let arrived = () => {};
  listener.onReceiveMessages = (list) => {
    received += list.length;
    if (received >= wanted) arrived();
  };
  const arrival = (count, ms) => {
    wanted = received + count;
    return new Promise((resolve, reject) => {
      arrived = resolve;
      setTimeout(() => reject(new Error(`${received} of ${wanted} messages arrived`)), ms).unref();
    });
  };
  return { listener, arrival };
}

// An add-on client in dir logged in as user on the loopback chat server; no REST service.
function loginClient(server, dir, user) {
  const configs = new kalvexo.KXChatConfigs(dir, dir, 'org#app');
  fs.mkdirSync(path.join(dir, 'log'), { recursive: true });
  configs.setLogPath(path.join(dir, 'log'));
  const p = configs.privateConfigs();
  p.enableDns = false;
  p.chatServer = '127.0.0.1';
  p.chatPort = server.ports.virlo;
  p.restServer = 'http://127.0.0.1:9';
  const client = kalvexo.createKXClient(configs);
  const login = client.loginWithToken(user, `tok-${user}`);
  if (login.errorCode !== 0) {
    client.logout();
    throw new Error(`login failed: ${login.errorCode}`);
  }
  return client;
}

// Runs measure({ server, client, dir }) with the loopback chat server, bob's client logged in there
// and its work folder, then logs out, stops the server and removes the folder; exits 1 on a fault.
function runWithClient(prefix, measure) {
  const main = async () => {
    const server = await startChatServer();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    // The hand-over does not keep the process running: this does while events are on their way.
    const keepAlive = setInterval(() => {}, 1000);
    let client;
    try {
      client = loginClient(server, dir, 'bob');
      await measure({ server, client, dir });
    } finally {
      clearInterval(keepAlive);
      if (client) client.logout();
      await server.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  };
  main().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}

module.exports = { text, storeQueue, noticeOf, receiveCounter, runWithClient };
