'use strict';
// Users of the add-on on the loopback services: clients logged in with the token the services
// accept ("tok-<name>"), the services' records read back, and the waits the tests share.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const kalvexo = require('../../..');
const { waitFor, collect } = require('./wait');
const { loopbackConfigs } = require('./chat');

// GET on a control port, the answer parsed as JSON.
function get(port, route) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path: `/__control/${route}` }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve(JSON.parse(text)));
    }).once('error', reject);
  });
}


// A client of the chat server (chat) whose REST requests go to restUrl, in its own folder below
// dir; logged in as name unless name is empty.
function newUser(chat, restUrl, dir, name) {
  const work = fs.mkdtempSync(path.join(dir, 'u'));
  const client = new kalvexo.KXClient(loopbackConfigs(work, { chatPort: chat.ports.virlo, restServer: restUrl }));
  if (name) {
    const error = client.loginWithToken(name, `tok-${name}`);
    if (error.errorCode !== 0) throw new Error(`login of ${name}: ${error.errorCode} ${error.description}`);
  }
  return { client, work, name };
}

// The user's store file below its folder.
function storeOf(user) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name === `${user.name}.db`) found.push(full);
    }
  };
  walk(user.work);
  if (found.length !== 1) throw new Error(`store of ${user.name}: ${found.length} files`);
  return found[0];
}

// The id of the newest open connection of a logged-in user.
async function connectionOf(chat, name) {
  const connections = await get(chat.ports.control, 'connections');
  const mine = connections.filter((c) => c.open && c.user === name);
  if (mine.length === 0) throw new Error(`no connection of ${name}`);
  return mine[mine.length - 1].id;
}


module.exports = { get, waitFor, newUser, storeOf, connectionOf, collect };
