'use strict';
// node receivers-walk.js DIR: borrows every prototype property (getter, setter, method) of every
// class the module exports onto receivers it was not made for: an object of every other class,
// every class's prototype, an object made by Object.create() from the owner's prototype and a
// plain object. Each call must throw a TypeError and leave the receiver as it was. Prints
// "step <what>" before each step (so a crash names it), "problem <json>" for each wrong answer
// and "done <steps>" at the end. DIR is a folder for the client's files.
const fs = require('node:fs');
const k = require('../../..');

const dir = process.argv[2];
const say = (line) => fs.writeSync(1, `${line}\n`);

const classes = Object.entries(k).filter(([name, value]) => typeof value === 'function' && /^KX/.test(name));

// One object of each class; where the engine hands one out cheaply, the engine's.
const configs = new k.KXChatConfigs(dir, dir, 'org#app');
const client = new k.KXClient(configs);
const makers = {
  KXCallback: () => new k.KXCallback(new k.KXCallbackObserverHandle()),
  KXChatConfigs: () => configs,
  KXChatPrivateConfigs: () => configs.privateConfigs(),
  KXClient: () => client,
  KXChatManager: () => client.getChatManager(),
  KXContactManager: () => client.getContactManager(),
  KXGroupManager: () => client.getGroupManager(),
  KXChatroomManager: () => client.getChatroomManager(),
  KXCallManager: () => client.getCallManager(),
  KXCallConfigs: () => client.getCallManager().getCallConfigs(),
  KXLoginInfo: () => client.getLoginInfo(),
  KXMessage: () => k.createSendMessage('alice', 'bob', new k.KXTextMessageBody('hello')),
  KXTextMessageBody: () => new k.KXTextMessageBody('hello'),
  KXError: () => new k.KXError(7, 'seven'),
};
const instances = new Map();
for (const [name, cls] of classes) {
  say(`step make ${name}`);
  instances.set(name, makers[name] ? makers[name]() : new cls());
}

// What can be read of a receiver: for an object of a class, each getter of its class and each
// method with a matching setter ("x" or "getX" beside "setX"), called with no arguments; for any
// other receiver its own properties and prototype.
const describe = (value) => {
  if (value === null || typeof value !== 'object') return `${typeof value}:${String(value)}`;
  if (Array.isArray(value)) return `array:${value.length}`;
  return `object:${value.constructor ? value.constructor.name : '?'}`;
};
function readers(cls) {
  const proto = cls.prototype;
  const names = Object.getOwnPropertyNames(proto).filter((n) => n !== 'constructor');
  const setter = (n) => `set${n[0].toUpperCase()}${n.slice(1)}`;
  return names.filter((n) => {
    const d = Object.getOwnPropertyDescriptor(proto, n);
    if (d.get) return true;
    if (typeof d.value !== 'function' || n.startsWith('set')) return false;
    const field = n.startsWith('get') ? n.slice(3) : n;
    return field.length > 0 && names.includes(setter(field));
  });
}
function state(receiver) {
  const entry = classes.find(([name]) => instances.get(name) === receiver);
  if (!entry) {
    return JSON.stringify([Object.getOwnPropertyNames(receiver), Object.getPrototypeOf(receiver) === null]);
  }
  const proto = entry[1].prototype;
  return JSON.stringify(readers(entry[1]).map((n) => {
    const d = Object.getOwnPropertyDescriptor(proto, n);
    try {
      return [n, describe(d.get ? d.get.call(receiver) : d.value.call(receiver))];
    } catch (error) {
      return [n, `threw ${error.name}`];
    }
  }));
}

const receivers = [];
for (const [name, cls] of classes) {
  receivers.push({ name: `a ${name}`, value: instances.get(name), of: name });
  receivers.push({ name: `${name}.prototype`, value: cls.prototype });
}
receivers.push({ name: 'a plain object', value: {} });

const VALUES = [['a function', () => 1], ['a string', 'x'], ['a number', 1], ['undefined', undefined]];
let steps = 0;
let problems = 0;
function expectTypeError(what, call) {
  say(`step ${what}`);
  steps += 1;
  let outcome;
  try {
    const value = call();
    outcome = `returned ${describe(value)}`;
  } catch (error) {
    if (error instanceof TypeError) return;
    outcome = `threw ${error && error.name}: ${error && error.message}`;
  }
  problems += 1;
  say(`problem ${JSON.stringify({ what, outcome })}`);
}

for (const [owner, cls] of classes) {
  const proto = cls.prototype;
  const names = Object.getOwnPropertyNames(proto).filter((n) => n !== 'constructor');
  const ownerReceivers = receivers.filter((r) => r.of !== owner)
    .concat([{ name: `Object.create(${owner}.prototype)`, value: Object.create(proto) }]);
  for (const receiver of ownerReceivers) {
    const before = state(receiver.value);
    for (const name of names) {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      const what = (kind) => `${owner}.${name} ${kind} on ${receiver.name}`;
      if (d.get) expectTypeError(what('getter'), () => d.get.call(receiver.value));
      if (d.set) {
        for (const [label, value] of VALUES) {
          expectTypeError(what(`setter with ${label}`), () => d.set.call(receiver.value, value));
        }
      }
      if (typeof d.value === 'function') {
        expectTypeError(what('method'), () => d.value.call(receiver.value));
        expectTypeError(what('method with arguments'),
          () => d.value.call(receiver.value, ...VALUES.map(([, value]) => value)));
      }
    }
    const after = state(receiver.value);
    if (after !== before) {
      problems += 1;
      say(`problem ${JSON.stringify({ what: `${owner}'s properties on ${receiver.name}`, outcome: `changed it: ${before} -> ${after}` })}`);
    }
  }
}

// Whatever a wrong call left behind is found by the collector, not by the next test.
if (global.gc) global.gc();
say(`done ${steps} steps, ${problems} problems`);
process.exit(0);
