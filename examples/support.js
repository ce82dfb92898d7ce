'use strict';
// What the examples share: the loopback services of the tests, standing in for a deployment, and
// clients pointed at them. An application points its clients at its own servers instead (see
// "Pointing a client at a deployment" in docs/api.md).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('..');
const { startChatServer, startHttpService } = require('../test/js/support/loopback');

// Starts the loopback chat server and HTTP service, with a scratch folder for the users' files.
async function startServices(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `kalvexo-${name}-`));
  return { dir, chat: await startChatServer(), http: await startHttpService() };
}

async function stopServices(services) {
  await services.chat.stop();
  await services.http.stop();
  fs.rmSync(services.dir, { recursive: true, force: true });
}

// Options for one user of the loopback services: fixed hosts instead of a server list.
function loopbackConfigs(work, services) {
  const configs = new kalvexo.KXChatConfigs(work, work, 'org#app');
  const deployment = configs.privateConfigs();
  deployment.enableDns = false;
  deployment.chatServer = '127.0.0.1';
  deployment.chatPort = services.chat.ports.virlo;
  deployment.restServer = services.http.url;
  return configs;
}

// A client of the loopback services with a work folder of its own; not logged in yet.
function newClient(services, name) {
  const work = fs.mkdtempSync(path.join(services.dir, `${name}-`));
  return { client: new kalvexo.KXClient(loopbackConfigs(work, services)), work };
}

// Runs an example's main function and exits 0, or 1 after printing why it failed.
function run(name, main) {
  main().then(() => process.exit(0), (error) => {
    // A twin's rejection carries the engine's code beside its text.
    console.error(`${name} failed: ${error.message}${error.code === undefined ? '' : ` (code ${error.code})`}`);
    process.exit(1);
  });
}

module.exports = { startServices, stopServices, newClient, run };
