'use strict';
// docs/api.md against the loaded module: every class, function, method, accessor and listener
// event it names exists, its table of error codes gives the engine's own texts, and its quick start
// runs as written.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const kalvexo = require('../..');
const { startChatServer } = require('./support/loopback');
const { waitFor, tempDir, loggedIn } = require('./support/chat');

const root = path.join(__dirname, '..', '..');

const guide = fs.readFileSync(path.join(root, 'docs', 'api.md'), 'utf8');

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
// server-list keys, an environment variable, Node's error codes and what the guide and its samples
// use of JavaScript and Node.js itself.
const OTHERS = new Set(['resourcePath', 'workPath', 'appKey', 'messages', 'error', 'group', 'chatroom',
  'session', 'file', 'get', 'Async', 'undefined', 'code', 'description', 'message',
  'kxError', 'Error', 'TypeError', 'resolver', 'tcp_resolver', 'serving_config', 'heartbeat_time', 'domain',
  'ip', 'port', 'protocol', 'KALVEXO_ADDON', 'log', 'require', 'KALVEXO_CHAT_HOST', 'KALVEXO_CHAT_PORT',
  'KALVEXO_REST_URL', 'mkdtempSync', 'join', 'tmpdir', 'map', 'catch', 'exitCode', 'RangeError', 'null', 'new',
  'ERR_INVALID_ARG_TYPE', 'ERR_INVALID_ARG_VALUE', 'ERR_OUT_OF_RANGE', 'ERR_INVALID_THIS']);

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

// The quick start's program, saved beside an installed package as the guide says: a folder whose
// node_modules/kalvexo is this repository.
function quickStart(t) {
  const [block] = guide.slice(guide.indexOf('## Quick start')).match(/```js\n([\s\S]*?)```/).slice(1);
  assert.match(block, /require\('kalvexo'\)/, 'the quick start is no longer the first program of the guide');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kalvexo-guide-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'node_modules'));
  fs.symlinkSync(root, path.join(dir, 'node_modules', 'kalvexo'), 'dir');
  fs.writeFileSync(path.join(dir, 'quickstart.js'), block);
  return dir;
}

test('the quick start runs as written against the loopback chat server', { timeout: 120000 }, async (t) => {
  const dir = quickStart(t);
  const server = await startChatServer();
  const users = tempDir('kalvexo-guide-bob-');
  t.after(async () => {
    await server.stop();
    fs.rmSync(users, { recursive: true, force: true });
  });
  await server.control('route', {});
  const bob = loggedIn(users, server, 'bob');
  t.after(() => bob.logout());
  const received = [];
  const listener = new kalvexo.KXChatManagerListener();
  listener.onReceiveMessages = (messages) => received.push(...messages.map((m) => m.bodies()[0].text()));
  bob.getChatManager().addListener(listener);

  const child = spawn(process.execPath, ['quickstart.js'], {
    cwd: dir, stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, KALVEXO_CHAT_HOST: '127.0.0.1', KALVEXO_CHAT_PORT: String(server.ports.virlo),
      KALVEXO_REST_URL: 'http://127.0.0.1:9', KALVEXO_TOKEN: 'tok-alice' },
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (chunk) => { out += chunk; });
  child.stderr.on('data', (chunk) => { err += chunk; });
  const code = await new Promise((resolve) => child.once('exit', resolve));
  assert.strictEqual(code, 0, `the quick start failed:\n${out}${err}`);
  assert.strictEqual(out, 'sent to bob\nhistory with bob: Hello Bob\n');
  await waitFor(() => received.length === 1, 'bob\'s receipt');
  assert.deepStrictEqual(received, ['Hello Bob']);
});

test('the quick start type-checks against the typings', { timeout: 120000 }, (t) => {
  const dir = quickStart(t);
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  const r = spawnSync(process.execPath, [tsc, '--allowJs', '--checkJs', '--noEmit', '--strict', '--pretty', 'false',
    '--target', 'es2020', '--module', 'commonjs', '--moduleResolution', 'node10', '--types', 'node',
    '--typeRoots', path.join(root, 'node_modules', '@types'), 'quickstart.js'], { cwd: dir, encoding: 'utf8' });
  assert.ifError(r.error);
  assert.strictEqual(r.status, 0, `tsc reported:\n${r.stdout}${r.stderr}`);
});
