'use strict';
// docs/api.md against the loaded module: every class, function, method, accessor and listener
// event it names exists, and its table of error codes gives the engine's own texts.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const kalvexo = require('../..');

const guide = fs.readFileSync(path.join(__dirname, '..', '..', 'docs', 'api.md'), 'utf8');

// Every name a program can reach: the module's exports and their prototypes' members.
function moduleNames() {
  const names = new Set(Object.keys(kalvexo));
  for (const value of Object.values(kalvexo)) {
    if (typeof value === 'function' && value.prototype) {
      for (const name of Object.getOwnPropertyNames(value.prototype)) names.add(name);
    }
  }
  return names;
}

// Names in the guide that are not the module's: argument names, the rejection's fields,
// server-list keys, an environment variable and what the samples use of Node.js itself.
const OTHERS = new Set(['resourcePath', 'workPath', 'appKey', 'messages', 'error', 'group', 'chatroom',
  'session', 'file', 'get', 'Async', 'undefined', 'code', 'description', 'message',
  'kxError', 'Error', 'TypeError', 'resolver', 'tcp_resolver', 'serving_config', 'heartbeat_time', 'domain',
  'ip', 'port', 'protocol', 'KALVEXO_ADDON', 'log', 'require']);

test('every name docs/api.md gives exists on the module', () => {
  const known = moduleNames();
  const named = new Set();
  // Inline code outside the samples: `name`, `name(args)`, `Class.name`.
  const prose = guide.replace(/```[\s\S]*?```/g, '');
  for (const [, code] of prose.matchAll(/`([^`\n]+)`/g)) {
    const match = /^(?:[A-Z][A-Za-z]+\.)?([A-Za-z_][A-Za-z0-9_]*)(?:\(.*\))?$/.exec(code);
    if (match) named.add(match[1]);
  }
  // The samples: constructors and method calls.
  for (const [, block] of guide.matchAll(/```js\n([\s\S]*?)```/g)) {
    for (const [, name] of block.matchAll(/\bkalvexo\.([A-Za-z]+)/g)) named.add(name);
    for (const [, name] of block.matchAll(/\.([A-Za-z]+)\s*(?:\(|=\s)/g)) named.add(name);
  }
  const missing = [...named].filter((name) => !known.has(name) && !OTHERS.has(name));
  assert.deepStrictEqual(missing, []);
  assert.ok(named.size > 100, `only ${named.size} names found: the pattern no longer reads the guide`);
});

test('the error table of docs/api.md gives the engine\'s codes and texts', () => {
  const rows = [...guide.matchAll(/^\| (\d+) \| (.+) \|$/gm)].map(([, code, text]) => [Number(code), text]);
  assert.ok(rows.length > 0, 'no error table');
  for (const [code, text] of rows) {
    assert.strictEqual(new kalvexo.KXError(code).description, text, `code ${code}`);
  }
  // Every code the engine has a text for is in the table.
  const listed = new Set(rows.map(([code]) => code));
  const unlisted = [];
  for (let code = 0; code < 1000; ++code) {
    if (new kalvexo.KXError(code).description !== '' && !listed.has(code)) unlisted.push(code);
  }
  assert.deepStrictEqual(unlisted, []);
});
