'use strict';
// Two users of the loopback services log in with a token, send a message each way, then fetch
// their conversation's history from the server. Every wait goes through the Promise twins
// ("...Async"), so the event loop keeps running while the engine talks to the server.
//
//   node examples/messaging.js
//
// An application outside this repository loads the module with require('kalvexo').
const kalvexo = require('..');
// The loopback services, clients pointed at them and the exit status: examples/support.js.
const { startServices, stopServices, newClient, run } = require('./support');

// Resolves with the first message a listener hears from `from`; rejects after a few seconds.
function nextMessageFrom(chat, from) {
  return new Promise((resolve, reject) => {
    const listener = new kalvexo.KXChatManagerListener();
    const timer = setTimeout(() => {
      chat.removeListener(listener);
      reject(new Error(`no message from ${from}`));
    }, 5000);
    listener.onReceiveMessages = (messages) => {
      const message = messages.find((m) => m.from() === from);
      if (!message) return;
      clearTimeout(timer);
      chat.removeListener(listener);
      resolve(message);
    };
    chat.addListener(listener);
  });
}

async function main() {
  const services = await startServices('messaging');
  const clients = [];
  try {
    // The loopback chat server passes messages between logged-in users once routing is on.
    await services.chat.control('route', {});
    console.log('services: chat server and HTTP service on 127.0.0.1');

    const users = {};
    for (const name of ['alice', 'bob']) {
      const { client } = newClient(services, name);
      clients.push([name, client]);
      // The loopback chat server takes any token.
      await client.loginWithTokenAsync(name, `tok-${name}`);
      users[name] = client.getChatManager();
      console.log(`${name}: logged in`);
    }

    const text = (from, to, words) => kalvexo.createSendMessage(from, to, new kalvexo.KXTextMessageBody(words), 0);

    const toBob = nextMessageFrom(users.bob, 'alice');
    // Resolves once the server has the message (the message's callback, if any, hears it too).
    await users.alice.sendMessageAsync(text('alice', 'bob', 'Hello Bob'));
    console.log('alice -> bob: sent');
    console.log(`bob <- alice: "${(await toBob).bodies()[0].text()}"`);

    const toAlice = nextMessageFrom(users.alice, 'bob');
    await users.bob.sendMessageAsync(text('bob', 'alice', 'Hello Alice'));
    console.log('bob -> alice: sent');
    console.log(`alice <- bob: "${(await toAlice).bodies()[0].text()}"`);

    // A page of the conversation's history as the server keeps it (conversation type 0: one to one).
    const page = await users.alice.fetchHistoryMessagesAsync('bob', 0);
    const lines = page.result().map((m) => `${m.from()}: ${m.bodies()[0].text()}`);
    console.log(`alice: history with bob, ${lines.length} messages: ${lines.join(' | ')}`);
    if (lines.length !== 2) throw new Error('the history should hold both messages');

    for (const [name, client] of clients.splice(0)) {
      await client.logoutAsync();
      console.log(`${name}: logged out`);
    }
  } finally {
    for (const [, client] of clients) client.logout();
    await stopServices(services);
  }
  console.log('services: stopped');
}

run('messaging', main);
