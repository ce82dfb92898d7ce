'use strict';
// Users of the loopback chat server for the chat-manager tests: a client per user, with its own
// work folder, logged in with a token (the server takes any).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('../../..');
const { waitFor } = require('./wait');


function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Options pointing at the loopback services, with `work` as the client's folder.
function loopbackConfigs(work, { chatPort = 9, restServer = 'http://127.0.0.1:9' } = {}) {
  const configs = new kalvexo.KXChatConfigs(work, work, 'org#app');
  const p = configs.privateConfigs();
  p.enableDns = false;
  p.chatServer = '127.0.0.1';
  p.chatPort = chatPort;
  p.restServer = restServer;
  return configs;
}

// A client whose options point at the loopback services; `work` is its folder.
function newClient(dir, { chatPort = 9, restServer = 'http://127.0.0.1:9', configure } = {}) {
  const work = fs.mkdtempSync(path.join(dir, 'w'));
  const configs = loopbackConfigs(work, { chatPort, restServer });
  if (configure) configure(configs);
  const client = new kalvexo.KXClient(configs);
  client.work = work;
  return client;
}

function loggedIn(dir, server, user, options = {}) {
  const client = newClient(dir, { chatPort: server.ports.virlo, ...options });
  const error = client.loginWithToken(user, `tok-${user}`);
  if (error.errorCode !== 0) throw new Error(`login of ${user}: ${error.errorCode} ${error.description}`);
  return client;
}

// The user's store, as the engine lays it out.
function storePath(client, user) {
  return path.join(client.work, 'kalvexoDB', `${user}.db`);
}

// A listener recording every event as [name, ...plain values].
function recorder(events, tag = '') {
  const listener = new kalvexo.KXChatManagerListener();
  const list = (name) => (messages) => events.push([tag + name, messages.map((m) => m.msgId())]);
  listener.onReceiveMessages = list('receive');
  listener.onReceiveCmdMessages = list('cmd');
  listener.onReceiveHasReadAcks = list('read');
  listener.onReceiveHasDeliveredAcks = list('delivered');
  listener.onReceiveRecallMessages = list('recall');
  listener.onMessageStatusChanged = (m, e) => events.push([`${tag}status`, m.msgId(), e.errorCode]);
  listener.onMessageAttachmentsStatusChanged = (m, e) => events.push([`${tag}attachments`, m.msgId(), e.errorCode]);
  listener.onUpdateConversationList = (cs) => events.push([`${tag}conversations`, cs.map((c) => c.conversationId())]);
  return listener;
}

// A "KXCallback" recording its reports into events.
function callbackInto(events, tag = '') {
  const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
  callback.onSuccess = function onSuccess(...args) { events.push([`${tag}success`, args.length, Object.keys(this).length]); };
  callback.onFail = (error) => events.push([`${tag}fail`, error.errorCode]);
  callback.onProgress = (percent) => events.push([`${tag}progress`, percent]);
  return callback;
}

function textMessage(from, to, text, chatType = 0) {
  return kalvexo.createSendMessage(from, to, new kalvexo.KXTextMessageBody(text), chatType);
}

module.exports = { waitFor, tempDir, loopbackConfigs, newClient, loggedIn, storePath, recorder, callbackInto, textMessage };
