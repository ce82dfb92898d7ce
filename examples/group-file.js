'use strict';
// A group on the loopback services: alice creates it with bob as a member, uploads a file to the
// group's shared files, bob lists them and downloads it. The REST operations and transfers all
// go through their Promise twins ("...Async").
//
//   node examples/group-file.js
//
// An application outside this repository loads the module with require('kalvexo').
const fs = require('node:fs');
const path = require('node:path');
const kalvexo = require('..');
// The loopback services, clients pointed at them and the exit status: examples/support.js.
const { startServices, stopServices, newClient, run } = require('./support');

// A transfer's callback: its progress reports, printed once per 50 %.
function progressCallback(who) {
  const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
  let shown = -1;
  callback.onProgress = (percent) => {
    const step = Math.floor(percent / 50) * 50;
    if (step > shown) {
      shown = step;
      console.log(`${who}: ${step} %`);
    }
  };
  return callback;
}

async function main() {
  const services = await startServices('group-file');
  const clients = [];
  try {
    // The HTTP service's small group service: it knows a user by the token "tok-<name>" and
    // tells the chat server who is in which group.
    await services.http.control('muc-model', { chatControl: `http://127.0.0.1:${services.chat.ports.control}` });
    await services.chat.control('route', {});
    console.log('services: chat server and HTTP service with groups on 127.0.0.1');

    const login = async (name) => {
      const { client, work } = newClient(services, name);
      clients.push(client);
      await client.loginWithTokenAsync(name, `tok-${name}`);
      console.log(`${name}: logged in`);
      return { client, groups: client.getGroupManager(), work };
    };
    const alice = await login('alice');
    const bob = await login('bob');

    // Style 1 (private, members may invite), up to 50 members, no confirmation: bob is in at once.
    const setting = new kalvexo.KXMucSetting(1, 50, false);
    const group = await alice.groups.createGroupAsync('Trip', 'Plans for the trip', 'Welcome', setting, ['bob']);
    const groupId = group.groupId();
    console.log(`alice: created group "${group.groupSubject()}"`);
    const members = await bob.groups.fetchGroupMembersAsync(groupId, '', 10);
    console.log(`bob: members ${members.result().join(', ')}`);

    const source = path.join(alice.work, 'itinerary.txt');
    const data = Buffer.from('Day 1: the coast\nDay 2: the mountains\n'.repeat(2000));
    fs.writeFileSync(source, data);
    const shared = await alice.groups.uploadGroupSharedFileAsync(groupId, source, progressCallback('alice: upload'));
    console.log(`alice: uploaded ${shared.fileName()}, ${shared.fileSize()} bytes`);

    const files = await bob.groups.fetchGroupSharedFilesAsync(groupId, 1, 10);
    console.log(`bob: shared files ${files.map((f) => `${f.fileName()} from ${f.fileOwner()}`).join(', ')}`);
    const target = path.join(bob.work, 'copy.txt');
    await bob.groups.downloadGroupSharedFileAsync(groupId, target, files[0].fileId(), progressCallback('bob: download'));
    const copy = fs.readFileSync(target);
    if (!copy.equals(data)) throw new Error('the downloaded file differs from the uploaded one');
    console.log(`bob: downloaded ${copy.length} bytes, as uploaded`);

    for (const client of clients.splice(0)) await client.logoutAsync();
    console.log('alice, bob: logged out');
  } finally {
    for (const client of clients) client.logout();
    await stopServices(services);
  }
  console.log('services: stopped');
}

run('group-file', main);
