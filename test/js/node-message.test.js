'use strict';
// "KXMessage" and the module's message creators: constructor forms, the argument conventions
// of every method, empty messages, attributes, bodies, the result callback, and texts that must
// cross unchanged.
const { describe, it } = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const kalvexo = require('../..');

require('node:v8').setFlagsFromString('--expose-gc');
const gc = require('node:vm').runInNewContext('gc');
const { wrongClass } = require('./support/errors');

const {
  KXMessage, KXTextMessageBody, KXCmdMessageBody, KXLocationMessageBody, KXFileMessageBody, KXCallback,
  KXCallbackObserverHandle, KXError, createSendMessage, createReceiveMessage,
} = kalvexo;

const text = (t = 'hi') => new KXTextMessageBody(t);
const newCallback = () => new KXCallback(new KXCallbackObserverHandle());
const isGeneratedId = (id) => typeof id === 'string' && /^[0-9]{15,}$/.test(id);

const methods = ['msgId', 'setMsgId', 'from', 'setFrom', 'to', 'setTo', 'conversationId', 'setConversationId',
  'status', 'setStatus', 'chatType', 'setChatType', 'msgDirection', 'setMsgDirection', 'isRead', 'setIsRead',
  'isListened', 'setIsListened', 'isReadAcked', 'setIsReadAcked', 'isDeliverAcked', 'setIsDeliverAcked',
  'timestamp', 'setTimestamp', 'localTime', 'setLocalTime', 'bodies', 'clearBodies', 'addBody', 'setAttribute',
  'getAttribute', 'setJsonAttribute', 'getJsonAttribute', 'removeAttribute', 'clearAttributes', 'ext', 'callback',
  'setCallback', 'setProgress', 'getProgress'];

// The readings of a message that tell its form apart.
function readings(m) {
  return {
    direction: m.msgDirection(), from: m.from(), to: m.to(), conversationId: m.conversationId(),
    isRead: m.isRead(), status: m.status(), chatType: m.chatType(),
  };
}

function assertEmpty(m, label) {
  for (const name of methods) {
    assert.strictEqual(m[name]('key', 'value'), undefined, `${label}: ${name}`);
  }
}

describe('KXMessage construction', () => {
  it('defines its methods in their fixed order', () => {
    assert.deepStrictEqual(Object.getOwnPropertyNames(KXMessage.prototype).filter((n) => n !== 'constructor'), methods);
  });

  it('makes an outgoing or a received message from the two forms', () => {
    const send = { direction: 0, from: 'alice', to: 'bob', conversationId: 'bob', isRead: true, status: 0 };
    const receive = { direction: 1, from: 'alice', to: 'bob', conversationId: 'alice', isRead: false, status: 2 };
    // [arguments, expected readings, expected id ('generated' for a new one)]
    const cases = [
      [['alice', 'bob', text()], { ...send, chatType: 0 }, 'generated'],
      [['alice', 'bob', text(), 1, 'extra'], { ...send, chatType: 1 }, 'generated'],
      [['alice', 'bob', text(), '1'], { ...send, chatType: 0 }, 'generated'],
      [[0, 'alice', 'bob', text(), 2, 'given-id'], { ...send, chatType: 2 }, 'generated'],
      [[1, 'alice', 'bob', text(), 1, 'id-1', 'extra'], { ...receive, chatType: 1 }, 'id-1'],
      [[1, 'alice', 'bob', text(), 1, ''], { ...receive, chatType: 1 }, 'generated'],
      [[1, 'alice', 'bob', text(), 1], { ...receive, chatType: 1 }, 'generated'],
      [[1, 'alice', 'bob', text(), 'group', 7], { ...receive, chatType: 0 }, 'generated'],
      [[5, 'alice', 'bob', text()], { ...receive, chatType: 0 }, 'generated'],
      [[-1.5, 'alice', 'bob', text()], { ...receive, chatType: 0 }, 'generated'],
    ];
    for (const [args, expected, id] of cases) {
      const label = JSON.stringify(args.map((a) => (typeof a === 'object' ? 'body' : a)));
      const m = new KXMessage(...args);
      assert.deepStrictEqual(readings(m), expected, label);
      if (id === 'generated') assert.ok(isGeneratedId(m.msgId()), `${label}: ${m.msgId()}`);
      else assert.strictEqual(m.msgId(), id, label);
      const bodies = m.bodies();
      assert.strictEqual(bodies.length, 1, label);
      assert.ok(bodies[0] instanceof KXTextMessageBody, label);
    }
  });

  it('gives an empty message for arguments that fit neither form', () => {
    const cases = [
      [], ['alice'], ['alice', 'bob'], ['alice', 1, text()], ['alice', 'bob', 'body'], ['alice', 'bob', null],
      [1, 'alice', 'bob'], [1, 'alice', 2, text()], [1, 'alice', 'bob', undefined, 1, 'id'], [true, 'a', 'b', text()],
    ];
    for (const args of cases) assertEmpty(new KXMessage(...args), JSON.stringify(args));
  });

  it('makes a message without a body from an empty body object', () => {
    const m = new KXMessage('alice', 'bob', new KXTextMessageBody());
    assert.strictEqual(m.to(), 'bob');
    assert.deepStrictEqual(m.bodies(), []);
  });

  it('refuses an object that is no body, creating nothing', () => {
    const cases = [
      ['alice', 'bob', {}], ['alice', 'bob', new KXError()], ['alice', 'bob', new KXMessage('a', 'b', text())],
      [1, 'alice', 'bob', newCallback()],
    ];
    for (const args of cases) {
      assert.throws(() => new KXMessage(...args), wrongClass('KXMessageBody'));
      assert.throws(() => createSendMessage(...args.slice(-3)), TypeError);
    }
  });

  it('is made by the module creators with their fixed direction', () => {
    const cases = [
      [() => createSendMessage('alice', 'bob', text()), { direction: 0, chatType: 0, conversationId: 'bob' }],
      [() => createSendMessage('alice', 'bob', text(), 1, 'extra'), { direction: 0, chatType: 1, conversationId: 'bob' }],
      [() => createReceiveMessage('alice', 'bob', text(), 2), { direction: 1, chatType: 2, conversationId: 'alice' }],
      [() => createReceiveMessage('alice', 'bob', text(), 0, 'r-1'), { direction: 1, chatType: 0, msgId: 'r-1' }],
    ];
    for (const [make, expected] of cases) {
      const m = make();
      assert.ok(m instanceof KXMessage);
      const got = { ...readings(m), msgId: m.msgId() };
      for (const [key, value] of Object.entries(expected)) assert.strictEqual(got[key], value, `${make}: ${key}`);
    }
    assert.ok(isGeneratedId(createReceiveMessage('alice', 'bob', text(), 0).msgId()));
    for (const m of [createReceiveMessage('alice', 'bob'), createSendMessage(), createSendMessage('a', 'b', 'c')]) {
      assert.ok(m instanceof KXMessage);
      assertEmpty(m, 'creator');
    }
  });

  it('refuses a class call without new and a method on an object of another class', () => {
    assert.throws(() => KXMessage('a', 'b', text()), TypeError);
    for (const self of [{}, text(), new KXError()]) {
      assert.throws(() => KXMessage.prototype.msgId.call(self), TypeError);
      assert.throws(() => KXMessage.prototype.setFrom.call(self, 'x'), TypeError);
    }
  });
});

describe('KXMessage fields', () => {
  // [setter, getter, good value, value read back, wrong kinds]
  const cases = [
    ['setMsgId', 'msgId', 'id-9', 'id-9', [9, null]],
    ['setFrom', 'from', 'carol', 'carol', [1]],
    ['setTo', 'to', 'dave', 'dave', [{}]],
    ['setConversationId', 'conversationId', 'conv', 'conv', [true]],
    ['setStatus', 'status', 2.9, 2, ['2', true]],
    ['setStatus', 'status', 3, 3, [null]],
    ['setChatType', 'chatType', 1, 1, ['1']],
    ['setMsgDirection', 'msgDirection', 1, 1, ['1']],
    ['setIsRead', 'isRead', false, false, [0, 'false']],
    ['setIsRead', 'isRead', true, true, [1]],
    ['setIsListened', 'isListened', true, true, [1]],
    ['setIsReadAcked', 'isReadAcked', true, true, [1]],
    ['setIsDeliverAcked', 'isDeliverAcked', true, true, [1]],
    ['setTimestamp', 'timestamp', 1700000000123, 1700000000123, ['1700000000123']],
    ['setTimestamp', 'timestamp', -5.7, -5, [null]],
    ['setLocalTime', 'localTime', 1700000000999, 1700000000999, [true]],
    ['setProgress', 'getProgress', 0.5, 0.5, ['0.7']],
    ['setProgress', 'getProgress', 0.1, Math.fround(0.1), [null]],
  ];

  it('take only a value of their kind; extra arguments are ignored', () => {
    for (const [setter, getter, good, expected, wrongs] of cases) {
      const m = new KXMessage('alice', 'bob', text());
      const before = m[getter]();
      assert.strictEqual(m[setter](), undefined, setter);
      for (const wrong of wrongs) assert.strictEqual(m[setter](wrong), undefined, setter);
      assert.strictEqual(m[getter](), before, `${setter} took a wrong kind`);
      assert.strictEqual(m[setter](good, 'extra'), undefined, setter);
      assert.strictEqual(m[getter](), expected, setter);
    }
  });

  it('take the creation time for both times', () => {
    const start = Date.now();
    const m = new KXMessage('alice', 'bob', text());
    assert.ok(m.timestamp() >= start && m.timestamp() <= Date.now());
    assert.strictEqual(m.localTime(), m.timestamp());
    assert.strictEqual(m.getProgress(), 0);
  });
});

describe('KXMessage attributes', () => {
  it('store a value typed by its JavaScript kind', () => {
    // [value, getAttribute, ext value (absent: no "value")]
    const cases = [
      [true, '1', true],
      [false, '0', false],
      [1234567, '1234567', 1234567],
      [0.1, '0.1', 0.1],
      [-2.5e-300, '-2.5e-300', -2.5e-300],
      ['text', 'text', 'text'],
      ['', '', ''],
    ];
    for (const [value, stored, listed] of cases) {
      const m = new KXMessage('alice', 'bob', text());
      m.setAttribute('k', value, 'extra');
      assert.strictEqual(m.getAttribute('k'), stored, String(value));
      assert.deepStrictEqual(m.ext(), [{ value: listed, attr: 'k' }], String(value));
      assert.deepStrictEqual(Object.keys(m.ext()[0]), ['value', 'attr']);
    }
  });

  it('store nothing for other values, keys or counts', () => {
    const m = new KXMessage('alice', 'bob', text());
    for (const args of [['k', {}], ['k', null], ['k', undefined], ['k', [1]], ['k'], [5, 'v'], []]) {
      m.setAttribute(...args);
    }
    assert.deepStrictEqual(m.ext(), []);
    assert.strictEqual(m.getAttribute('k'), undefined);
    assert.strictEqual(m.getAttribute(5), undefined);
    assert.strictEqual(m.getJsonAttribute('k'), undefined);
  });

  it('replace a value with its type, and keep JSON text as it was given', () => {
    const m = new KXMessage('alice', 'bob', text());
    const json = '{"b": [1, 2.50, "x"], "a":null}';
    m.setJsonAttribute('j', json);
    assert.strictEqual(m.getJsonAttribute('j'), json);
    assert.strictEqual(m.getAttribute('j'), json);
    assert.deepStrictEqual(m.ext(), [{ value: json, attr: 'j' }]);
    m.setJsonAttribute('bad', 'not json {');
    assert.strictEqual(m.getJsonAttribute('bad'), 'not json {');
    for (const args of [['j', 5], ['j'], [1, '{}']]) m.setJsonAttribute(...args);
    assert.strictEqual(m.getJsonAttribute('j'), json);
    m.setAttribute('j', 42);
    assert.strictEqual(m.getJsonAttribute('j'), '42');
    assert.deepStrictEqual(m.ext().find((e) => e.attr === 'j'), { value: 42, attr: 'j' });
  });

  it('list keys in ascending byte order, and remove and clear them', () => {
    const m = new KXMessage('alice', 'bob', text());
    for (const key of ['b', 'a', 'B', '_', '\u00e9', 'A1']) m.setAttribute(key, key);
    assert.deepStrictEqual(m.ext().map((e) => e.attr), ['A1', 'B', '_', 'a', 'b', '\u00e9']);
    m.removeAttribute('B');
    m.removeAttribute(1);
    m.removeAttribute('missing');
    assert.deepStrictEqual(m.ext().map((e) => e.attr), ['A1', '_', 'a', 'b', '\u00e9']);
    assert.strictEqual(m.getAttribute('B'), undefined);
    m.clearAttributes('extra');
    assert.deepStrictEqual(m.ext(), []);
  });

  it('hand out a list that later changes do not reach', () => {
    const m = new KXMessage('alice', 'bob', text());
    m.setAttribute('k', 'old');
    const list = m.ext();
    m.setAttribute('k', 'new');
    assert.strictEqual(list[0].value, 'old');
  });
});

describe('KXMessage bodies', () => {
  it('add, list and clear bodies in order', () => {
    const m = new KXMessage('alice', 'bob', text('one'));
    m.addBody(new KXCmdMessageBody('two'), 'extra');
    m.addBody(new KXLocationMessageBody(1, 2));
    for (const wrong of [undefined, 'body', 5, null]) m.addBody(wrong);
    m.addBody(new KXTextMessageBody());
    assert.deepStrictEqual(m.bodies().map((b) => b.type()), [0, 6, 3]);
    m.clearBodies('extra');
    assert.deepStrictEqual(m.bodies(), []);
  });

  it('refuse an object that is no body, adding nothing', () => {
    const m = new KXMessage('alice', 'bob', text());
    for (const wrong of [{}, new KXError(), m, newCallback()]) {
      assert.throws(() => m.addBody(wrong), wrongClass('KXMessageBody'));
    }
    assert.strictEqual(m.bodies().length, 1);
  });

  it('let the same body stand twice, shared', () => {
    const body = new KXFileMessageBody('/tmp/none.bin');
    const m = new KXMessage('alice', 'bob', body);
    m.addBody(body);
    const [a, b] = m.bodies();
    a.setRemotePath('r');
    assert.strictEqual(b.remotePath(), 'r');
  });
});

describe('KXMessage callback', () => {
  it('gives back the very callback object set, undefined otherwise', () => {
    const received = createReceiveMessage('alice', 'bob', text(), 0, 'r');
    assert.strictEqual(received.callback(), undefined);
    const m = new KXMessage('alice', 'bob', text());
    assert.strictEqual(m.callback(), undefined);
    const first = newCallback();
    m.setCallback(first, 'extra');
    assert.strictEqual(m.callback(), first);
    const second = newCallback();
    m.setCallback(second);
    assert.strictEqual(m.callback(), second);
    for (const wrong of [undefined, 'cb', 5, null]) m.setCallback(wrong);
    assert.strictEqual(m.callback(), second);
  });

  it('refuses an object that is no callback, keeping the one it has', () => {
    const m = new KXMessage('alice', 'bob', text());
    const cb = newCallback();
    m.setCallback(cb);
    for (const wrong of [{}, () => {}, text(), new KXError(), new KXCallbackObserverHandle()]) {
      assert.throws(() => m.setCallback(wrong), wrongClass('KXCallback'));
    }
    assert.strictEqual(m.callback(), cb);
  });

  it('is kept alive by the message and freed once the message goes', async () => {
    const settle = async () => {
      for (let i = 0; i < 4; ++i) {
        gc();
        await new Promise((resolve) => setImmediate(resolve));
      }
    };
    let message = new KXMessage('alice', 'bob', text());
    let weak;
    (() => {
      const cb = newCallback();
      weak = new WeakRef(cb);
      message.setCallback(cb);
      message.setCallback(cb);
    })();
    await settle();
    assert.ok(message.callback() instanceof KXCallback);
    assert.strictEqual(message.callback(), weak.deref());
    message = null;
    for (let i = 0; i < 20 && weak.deref(); ++i) await settle();
    assert.strictEqual(weak.deref(), undefined);
  });
});

describe('texts', () => {
  it('cross both ways unchanged, also over 64 KiB and with NUL bytes', () => {
    const long = `${'\u0000a\u00e9\u{1F600}'.repeat(20000)}\u0000`;
    assert.ok(Buffer.byteLength(long) > 65536);
    const cases = [
      (t) => new KXTextMessageBody(t).text(),
      (t) => new KXCmdMessageBody(t).action(),
      (t) => {
        const cmd = new KXCmdMessageBody('a');
        cmd.setParams([{ key: t, value: t }]);
        const [pair] = cmd.params();
        assert.strictEqual(pair.key, t);
        return pair.value;
      },
      (t) => new KXLocationMessageBody(1, 2, t).address(),
      (t) => new KXFileMessageBody(t).localPath(),
      (t) => new KXMessage(t, 'bob', text()).from(),
      (t) => createReceiveMessage('alice', 'bob', text(), 0, t).msgId(),
      (t) => new KXMessage('alice', 'bob', new KXTextMessageBody(t)).bodies()[0].text(),
      (t) => {
        const m = new KXMessage('alice', 'bob', text());
        m.setAttribute(t, t);
        assert.strictEqual(m.ext()[0].attr, t);
        return m.getAttribute(t);
      },
      (t) => {
        const m = new KXMessage('alice', 'bob', text());
        m.setJsonAttribute('j', t);
        return m.getJsonAttribute('j');
      },
    ];
    for (const [i, roundTrip] of cases.entries()) {
      for (const t of [long, 'a\u0000b', '\u0000']) assert.strictEqual(roundTrip(t), t, `case ${i}`);
    }
  });

  it('read back as ids of every byte length around the getter\'s short-text room', () => {
    // msgId() makes a short id's string from a room on the stack and a longer one from a copy: the
    // lengths either side of that edge, with a multi-byte character across it, and each id after a
    // longer and a shorter one.
    const ids = [];
    for (let bytes = 60; bytes <= 68; ++bytes) {
      ids.push('i'.repeat(bytes), `${'i'.repeat(bytes - 2)}\u00e9`, `${'i'.repeat(bytes - 4)}\u{1F600}`);
    }
    const m = createReceiveMessage('alice', 'bob', text(), 0, 'r-1');
    for (const id of [...ids, ...ids.reverse()]) {
      m.setMsgId(id);
      assert.strictEqual(m.msgId(), id, `${Buffer.byteLength(id)} bytes`);
      assert.strictEqual(createReceiveMessage('alice', 'bob', text(), 0, id).msgId(), id);
    }
  });
});

// Messages that other bindings hand out: an empty object with the engine message attached. A
// test add-on builds them with what only the engine makes.
describe('KXMessage handed out by native code', () => {
  const native = require(path.join(__dirname, '..', '..', process.env.KX_BUILD_DIR || 'build',
    'kalvexo_message_test.node'));

  it('lists attributes of the types JavaScript has no form for with "attr" only', () => {
    const m = native.receivedWithEveryAttributeType();
    assert.ok(m instanceof native.KXMessage);
    assert.deepStrictEqual(m.ext(), [
      { value: true, attr: 'bool' }, { value: 2.5, attr: 'double' }, { attr: 'float' }, { attr: 'int' },
      { attr: 'int64' }, { value: '{"a":1}', attr: 'json' }, { value: 's', attr: 'string' }, { attr: 'uint' },
    ]);
    assert.strictEqual(m.getAttribute('int64'), String(2 ** 40));
    assert.strictEqual(m.getJsonAttribute('float'), '1.5');
    assert.strictEqual(m.msgId(), 'r-1');
  });

  it('leaves the slot of a body whose class does not match its kind empty', () => {
    const bodies = native.withMismatchedBody().bodies();
    assert.strictEqual(bodies.length, 3);
    assert.strictEqual(bodies[0].text(), 'first');
    assert.ok(!(1 in bodies));
    assert.strictEqual(bodies[2].text(), 'third');
  });

  it('shares one engine message between the objects that hand it out', () => {
    const m = new native.KXMessage('alice', 'bob', new native.KXTextMessageBody('hi'));
    const again = native.handOutAgain(m);
    assert.notStrictEqual(again, m);
    again.setFrom('carol');
    assert.strictEqual(m.from(), 'carol');
    const cb = new native.KXCallback(new native.KXCallbackObserverHandle());
    m.setCallback(cb);
    assert.strictEqual(again.callback(), cb);
  });

  it('becomes empty when an empty reference is attached', () => {
    const m = native.receivedWithEveryAttributeType();
    native.detach(m);
    assertEmpty(m, 'detached');
    assert.throws(() => native.detach(new native.KXTextMessageBody('x')), TypeError);
  });
});

