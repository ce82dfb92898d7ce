'use strict';
// The loopback services a describe block of transfer tests shares, with the hooks that start,
// reset and stop them.
const { before, after, beforeEach } = require('node:test');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startChatServer, startHttpService } = require('./loopback');

// The hooks of a describe block, in the block: the chat server, the HTTP service and a work
// folder (named after prefix) for the whole block, and before each test both services reset,
// the server routing and the file store on. Returns the world the hooks fill in: { server,
// service, dir }. Hooks the block adds after these run after them.
function fileServicesHooks(prefix) {
  const world = { server: null, service: null, dir: null };
  before(async () => {
    world.server = await startChatServer();
    world.service = await startHttpService();
    world.dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  });
  after(async () => {
    await world.server.stop();
    await world.service.stop();
    fs.rmSync(world.dir, { recursive: true, force: true });
  });
  beforeEach(async () => {
    await world.server.control('reset');
    await world.server.control('route', {});
    await world.service.control('reset');
    await world.service.control('files', { on: true });
  });
  return world;
}

module.exports = { fileServicesHooks };
