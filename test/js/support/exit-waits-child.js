'use strict';
// A worker thread blocked in one synchronous engine call whose answer the loopback services hold,
// ended by the main thread: node exit-waits-child.js CASE END PORTS DIR, PORTS being
// {"virlo":N,"chatControl":N,"rest":URL}. END "exit": process.exit() on a main thread that has
// not loaded the add-on (only the worker's own termination can end its wait); "exit, add-on
// loaded": the same with the add-on loaded on the main thread too; "terminate":
// worker.terminate(), then the end of the script. Prints "ending <ms since the epoch>" just before
// it ends the worker and "terminated" once terminate() resolved.
const path = require('node:path');
const { Worker, isMainThread, parentPort, workerData } = require('node:worker_threads');
const { control: loopbackControl } = require('./loopback');

// A control request to a service on a connection of its own; resolves with the parsed answer.
function control(port, method, route, body) {
  return loopbackControl(port, route, body, { method, agent: false });
}

// The services as the cases see them, from the main thread.
function services(ports) {
  const restPort = Number(new URL(ports.rest).port);
  return {
    chat: (route, body = {}) => control(ports.chatControl, 'POST', route, body),
    rest: (route, body = {}) => control(restPort, 'POST', route, body),
    // Resolves once the HTTP service has recorded a request whose URL starts with prefix.
    async restRequest(prefix) {
      for (const deadline = Date.now() + 10000; Date.now() < deadline;) {
        const requests = await control(restPort, 'GET', 'requests');
        if (requests.some((r) => r.url.startsWith(prefix))) return;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      throw new Error(`no request to ${prefix}`);
    },
  };
}

const held = { delayMs: 120000 };
const groupPath = (gid) => `/org/app/chatgroups/${gid}`;
// The held REST reply and how to see it reached, shared by a call and its Promise twin.
const groupRequestHeld = {
  login: true,
  group: true,
  hold: (s, gid) => s.rest('next', { path: groupPath(gid), method: 'GET', ...held }),
  reached: (s, gid) => s.restRequest(groupPath(gid)),
};
const downloadHeld = {
  login: true,
  group: true,
  hold: (s, gid) => s.rest('next', { path: `${groupPath(gid)}/share_files/f1`, ...held }),
  reached: (s, gid) => s.restRequest(`${groupPath(gid)}/share_files/f1`),
};

// Per case: whether the worker logs in first ("login") and makes a group ("group"); hold(s,
// group id) scripts the held answer; call(w) is the blocking call in the worker (w.client,
// w.kalvexo, w.group, w.work); reached(s, group id) resolves once the call's request has arrived.
const CASES = {
  'token login, the login unanswered': {
    hold: (s) => s.chat('provision', { silent: true, times: -1 }),
    call: (w) => w.client.loginWithToken('carol', 'tok-carol'),
    reached: (s) => s.chat('wait', { kind: 'frame', exchange: 'login', timeoutMs: 10000 }),
  },
  'password login, the token reply held': {
    hold: (s) => s.rest('next', { path: '/org/app/token', ...held }),
    call: (w) => w.client.login('carol', 'secret'),
    reached: (s) => s.restRequest('/org/app/token'),
  },
  'history fetch, the roaming pull unanswered': {
    login: true,
    hold: (s) => s.chat('roam', { action: 'drop', times: 10 }),
    call: (w) => w.client.getChatManager().fetchHistoryMessages('dave', 0, new w.kalvexo.KXError()),
    reached: (s) => s.chat('wait', { kind: 'frame', exchange: 'roam', timeoutMs: 10000 }),
  },
  'recall, its acknowledgement held': {
    login: true,
    hold: (s) => s.chat('ack', { action: 'hold' }),
    call: (w) => {
      const k = w.kalvexo;
      const message = k.createSendMessage('carol', 'dave', new k.KXTextMessageBody('recalled'), 0);
      message.setStatus(2);  // sent: only a sent message is recalled
      w.client.getChatManager().recallMessage(message, new k.KXError());
    },
    reached: (s) => s.chat('wait', { kind: 'frame', exchange: 'upload', timeoutMs: 10000 }),
  },
  'contact invitation, its acknowledgement held': {
    login: true,
    hold: (s) => s.chat('ack', { ns: 'ROSTER', action: 'hold' }),
    call: (w) => w.client.getContactManager().inviteContact('dave', 'hello', new w.kalvexo.KXError()),
    reached: (s) => s.chat('wait', { kind: 'frame', exchange: 'upload', ns: 'ROSTER', timeoutMs: 10000 }),
  },
  'group request, its REST reply held': {
    ...groupRequestHeld,
    call: (w) => w.client.getGroupManager().fetchGroupSpecification(w.group, new w.kalvexo.KXError()),
  },
  'shared-file download, the transfer held': {
    ...downloadHeld,
    call: (w) => {
      const k = w.kalvexo;
      const callback = new k.KXCallback(new k.KXCallbackObserverHandle());
      w.client.getGroupManager().downloadGroupSharedFile(w.group, path.join(w.work, 'copy.bin'), 'f1', callback,
        new k.KXError());
    },
  },
  // The Promise twins leave the worker's thread free; their waits are on the environment's own
  // threads, which its end has to stop as well. A twin settling afterwards would print.
  'token login twin, the login unanswered': {
    hold: (s) => s.chat('provision', { silent: true, times: -1 }),
    call: (w) => settled(w.client.loginWithTokenAsync('carol', 'tok-carol')),
    reached: (s) => s.chat('wait', { kind: 'frame', exchange: 'login', timeoutMs: 10000 }),
  },
  'history fetch twin, the roaming pull unanswered': {
    login: true,
    hold: (s) => s.chat('roam', { action: 'drop', times: 10 }),
    call: (w) => settled(w.client.getChatManager().fetchHistoryMessagesAsync('dave', 0)),
    reached: (s) => s.chat('wait', { kind: 'frame', exchange: 'roam', timeoutMs: 10000 }),
  },
  'group request twin, its REST reply held': {
    ...groupRequestHeld,
    call: (w) => settled(w.client.getGroupManager().fetchGroupSpecificationAsync(w.group)),
  },
  'shared-file download twin, the transfer held': {
    ...downloadHeld,
    call: (w) => {
      const k = w.kalvexo;
      const callback = new k.KXCallback(new k.KXCallbackObserverHandle());
      settled(w.client.getGroupManager().downloadGroupSharedFileAsync(w.group, path.join(w.work, 'copy.bin'), 'f1', callback));
    },
  },
};

// A twin's Promise must not settle once its environment is ending.
function settled(promise) {
  const report = (how) => () => process._rawDebug(`settled: ${how}`);
  promise.then(report('resolved'), report('rejected'));
}

const ENDS = ['exit', 'exit, add-on loaded', 'terminate'];

async function runMain(caseName, end, ports, dir) {
  const test = CASES[caseName];
  const s = services(ports);
  if (test.group) await s.rest('muc-model', { chatControl: `http://127.0.0.1:${ports.chatControl}` });
  if (end === 'exit, add-on loaded') require(path.join(__dirname, '..', '..', '..'));
  const worker = new Worker(__filename, { workerData: { caseName, ports, dir } });
  worker.on('error', (error) => { console.error(error); process.exit(3); });
  const ready = await new Promise((resolve) => worker.once('message', resolve));
  await test.hold(s, ready.group);
  const calling = new Promise((resolve) => worker.once('message', resolve));
  worker.postMessage('go');
  await calling;
  // The request is out: the worker's thread waits inside the engine for its answer.
  await test.reached(s, ready.group);
  console.log(`ending ${Date.now()}`);
  if (end === 'terminate') {
    await worker.terminate();
    console.log('terminated');
  } else {
    process.exit(0);
  }
}

function runWorker({ caseName, ports, dir }) {
  const kalvexo = require(path.join(__dirname, '..', '..', '..'));
  const { loopbackConfigs } = require('./chat');
  const test = CASES[caseName];
  const work = require('node:fs').mkdtempSync(path.join(dir, 'w'));
  const client = new kalvexo.KXClient(loopbackConfigs(work, { chatPort: ports.virlo, restServer: ports.rest }));
  const w = { kalvexo, client, work };
  if (test.login) {
    const code = client.loginWithToken('carol', 'tok-carol').errorCode;
    if (code !== 0) throw new Error(`login: ${code}`);
  }
  if (test.group) {
    const error = new kalvexo.KXError();
    const group = client.getGroupManager().createGroup('team', '', '', new kalvexo.KXMucSetting(1, 50, false), [], error);
    if (error.errorCode !== 0) throw new Error(`group: ${error.errorCode} ${error.description}`);
    w.group = group.groupId();
  }
  globalThis.keep = w;
  parentPort.once('message', () => {
    parentPort.postMessage('calling');
    test.call(w);
    parentPort.postMessage('returned');
  });
  parentPort.postMessage({ group: w.group });
}

if (isMainThread && require.main === module) {
  const [caseName, end, portsText, dir] = process.argv.slice(2);
  runMain(caseName, end, JSON.parse(portsText), dir).catch((error) => { console.error(error); process.exit(3); });
} else if (!isMainThread) {
  runWorker(workerData);
}

module.exports = { CASES, ENDS };
