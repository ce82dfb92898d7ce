'use strict';
// docs/api.md against the loaded module and index.d.ts: every class, function, method, accessor and
// listener event it names exists, its listener table gives each event's parameters as the typings
// declare them, its table of error codes gives the engine's own texts, its quick start runs as
// written, every other sample type-checks or runs, each TypeScript import form works under the
// settings the guide gives it, and its claims on uploadLogAsync and on a wrong receiver hold.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const ts = require('typescript');
const kalvexo = require('../..');
const { startChatServer } = require('./support/loopback');
const { waitFor, tempDir, loggedIn } = require('./support/chat');
const { GroupWorld } = require('./support/groups');

const root = path.join(__dirname, '..', '..');

const guide = fs.readFileSync(path.join(root, 'docs', 'api.md'), 'utf8');
const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');

// What index.d.ts declares that a guide may name besides the module's values: its exported types,
// and per class the events (setters taking a function) with their parameters as [name, type].
function typings() {
  const source = ts.createSourceFile('index.d.ts', fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8'),
    ts.ScriptTarget.Latest, true);
  const types = new Set();
  const numbers = new Set();
  const events = new Map();
  for (const statement of source.statements) {
    if (!statement.name) continue;
    types.add(statement.name.text);
    if (ts.isTypeAliasDeclaration(statement) && statement.type.kind === ts.SyntaxKind.NumberKeyword) {
      numbers.add(statement.name.text);
    }
    if (!ts.isClassDeclaration(statement)) continue;
    const declared = [];
    for (const member of statement.members) {
      const handler = ts.isSetAccessorDeclaration(member) && member.parameters[0].type;
      if (!handler || !ts.isFunctionTypeNode(handler)) continue;
      declared.push([member.name.getText(source),
        handler.parameters.map((p) => [p.name.getText(source), p.type.getText(source)])]);
    }
    if (declared.length > 0) events.set(statement.name.text, declared);
  }
  return { types, numbers, events };
}

// The fenced blocks of the guide, as [language, text, line], a block indented in a list item
// taken out of its indentation.
function fences() {
  return [...guide.matchAll(/^( *)```(\w*)\n([\s\S]*?)^\1```$/gm)].map(([whole, indent, language, text]) => [
    language, text.replace(new RegExp(`^${indent}`, 'gm'), ''),
    guide.slice(0, guide.indexOf(whole)).split('\n').length]);
}

// A folder whose node_modules/kalvexo is this repository, as an install leaves it.
function appFolder(t, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'node_modules'));
  fs.symlinkSync(root, path.join(dir, 'node_modules', 'kalvexo'), 'dir');
  return dir;
}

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
// server-list keys, an environment variable, Node's error codes, the compiler's options and what the
// guide and its samples use of JavaScript, TypeScript and Node.js itself.
const OTHERS = new Set(['resourcePath', 'workPath', 'appKey', 'messages', 'error', 'group', 'chatroom',
  'session', 'file', 'get', 'Async', 'undefined', 'code', 'description', 'message',
  'kxError', 'Error', 'TypeError', 'resolver', 'tcp_resolver', 'serving_config', 'heartbeat_time', 'domain',
  'ip', 'port', 'protocol', 'KALVEXO_ADDON', 'log', 'require', 'KALVEXO_CHAT_HOST', 'KALVEXO_CHAT_PORT',
  'KALVEXO_REST_URL', 'mkdtempSync', 'join', 'tmpdir', 'map', 'catch', 'exitCode', 'RangeError', 'null', 'new',
  'ERR_INVALID_ARG_TYPE', 'ERR_INVALID_ARG_VALUE', 'ERR_OUT_OF_RANGE', 'ERR_INVALID_THIS',
  'esModuleInterop', 'allowSyntheticDefaultImports', 'nodenext', 'unknown']);

test('every name docs/api.md gives exists on the module', () => {
  // The typings' types and the events' parameter names count too.
  const { types, events } = typings();
  const known = new Set([...moduleNames(), ...types]);
  for (const declared of events.values()) {
    for (const [, parameters] of declared) for (const [name] of parameters) known.add(name);
  }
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

// The error table's rows: [code, text, the situation it names or ''].
const errorRows = () => [...guide.matchAll(/^\| (\d+) \| ([^|\n]+) \| ([^|\n]*)\|$/gm)]
  .map(([, code, text, when]) => [Number(code), text, when.trim()]);

test('the error table of docs/api.md gives the engine\'s codes and texts', () => {
  const rows = errorRows();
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

// Each situation the error table names, made on the loopback services: what the module gives.
const newCallback = () => new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
const noneMore = () => new Promise((resolve) => setTimeout(resolve, 100));
const SITUATIONS = {
  'a call that succeeded': ({ manager }) => {
    const e = new kalvexo.KXError();
    manager.fetchAllMyGroups(e);
    return e.errorCode;
  },
  'a login with a user name such as "a b"': ({ unlogged }) => unlogged.loginWithToken('a b', 'tok').errorCode,
  'a login of another user while one is logged in (the same user again succeeds)': ({ alice }) => {
    assert.strictEqual(alice.loginWithToken('alice', 'tok-alice').errorCode, 0, 'the same user again');
    return alice.loginWithToken('bob', 'tok-bob').errorCode;
  },
  'a group call of a client that is not logged in': ({ unlogged }) => {
    const e = new kalvexo.KXError();
    unlogged.getGroupManager().createGroup('s', '', '', new kalvexo.KXMucSetting(1, 50, false), [], e);
    return e.errorCode;
  },
  'an upload of a missing file (a shared file\'s; its callback hears nothing)': async ({ manager, id }) => {
    const heard = [];
    const callback = newCallback();
    callback.onFail = (error) => heard.push(error.errorCode);
    const e = new kalvexo.KXError();
    manager.uploadGroupSharedFile(id, '/no/such/file', callback, e);
    await noneMore();
    assert.deepStrictEqual(heard, []);
    return e.errorCode;
  },
  'the callback of a shared file\'s upload the service refuses': async ({ world, manager, id, alice }) => {
    const source = path.join(alice.work, 'refused.bin');
    fs.writeFileSync(source, 'some bytes');
    await world.reply({ path: `/org/app/chatgroups/${id}/share_files`, method: 'POST', status: 403, body: '{}' });
    const heard = [];
    const callback = newCallback();
    callback.onFail = (error) => heard.push(error.errorCode);
    manager.uploadGroupSharedFile(id, source, callback, new kalvexo.KXError());
    await waitFor(() => heard.length > 0, 'the callback');
    await noneMore();
    assert.strictEqual(heard.length, 1);
    return heard[0];
  },
  'a shared file\'s download cut short, to the call and its callback alike': async ({ world, manager, id, alice }) => {
    const source = path.join(alice.work, 'short.bin');
    fs.writeFileSync(source, Buffer.alloc(30000, 1));
    const file = manager.uploadGroupSharedFile(id, source, newCallback(), new kalvexo.KXError());
    await world.reply({ path: `/org/app/chatgroups/${id}/share_files/${file.fileId()}`, method: 'GET', bodySize: 100,
      headers: { 'Content-Length': '30000' }, abort: true });
    const heard = [];
    const callback = newCallback();
    callback.onFail = (error) => heard.push(error.errorCode);
    const code = await manager.downloadGroupSharedFileAsync(id, path.join(alice.work, 'copy.bin'), file.fileId(),
      callback).then(() => 0, (error) => error.code);
    await waitFor(() => heard.length > 0, 'the callback');
    assert.deepStrictEqual(heard, [code]);
    return code;
  },
  'leaving a group that does not exist': ({ manager }) => groupCall(manager, 'leaveGroup', ['nope']),
  'joining a group one is in': ({ manager, id }) => groupCall(manager, 'joinPublicGroup', [id]),
  'changing the subject of a group one is not in': ({ manager, world }) => {
    const theirs = world.user('frank').getGroupManager()
      .createGroup('theirs', '', '', new kalvexo.KXMucSetting(1, 50, false), [], new kalvexo.KXError());
    return groupCall(manager, 'changeGroupSubject', [theirs.groupId(), 's']);
  },
  'leaving a group one owns': ({ manager, id }) => groupCall(manager, 'leaveGroup', [id]),
  'adding members past the group\'s maximum': ({ manager }) => {
    const small = manager.createGroup('small', '', '', new kalvexo.KXMucSetting(1, 2, false), [], new kalvexo.KXError());
    return groupCall(manager, 'addGroupMembers', [small.groupId(), ['x', 'y', 'z'], '']);
  },
  'searching a private group as a public one': ({ manager, id }) => groupCall(manager, 'searchPublicGroup', [id]),
};

function groupCall(manager, method, args) {
  const e = new kalvexo.KXError();
  manager[method](...args, e);
  return e.errorCode;
}

test('each situation the error table names gives its code', { timeout: 120000 }, async (t) => {
  const world = new GroupWorld();
  await world.start();
  t.after(() => world.stop());
  await world.reset();
  await world.rest.control('files', { on: true });
  const rows = errorRows().filter(([, , when]) => when !== '');
  assert.deepStrictEqual(rows.map(([, , when]) => when).sort(), Object.keys(SITUATIONS).sort(),
    'the situations the table names are those made here');
  const alice = world.user('alice');
  const unlogged = new kalvexo.KXClient(alice.getChatConfigs());
  const manager = alice.getGroupManager();
  const id = manager.createGroup('team', '', '', new kalvexo.KXMucSetting(1, 50, false), [], new kalvexo.KXError())
    .groupId();
  for (const [code, , when] of rows) {
    assert.strictEqual(await SITUATIONS[when]({ world, alice, unlogged, manager, id }), code, when);
  }
});

// The quick start's program, saved beside an installed package as the guide says: a folder whose
// node_modules/kalvexo is this repository.
function quickStart(t) {
  const [block] = guide.slice(guide.indexOf('## Quick start')).match(/```js\n([\s\S]*?)```/).slice(1);
  assert.match(block, /require\('kalvexo'\)/, 'the quick start is no longer the first program of the guide');
  const dir = appFolder(t, 'kalvexo-guide-');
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
    // The client's folder it makes in os.tmpdir() goes with the app folder.
    env: { ...process.env, TMPDIR: dir, KALVEXO_CHAT_HOST: '127.0.0.1', KALVEXO_CHAT_PORT: String(server.ports.virlo),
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
  const r = spawnSync(process.execPath, [tsc, '--allowJs', '--checkJs', '--noEmit', '--strict', '--pretty', 'false',
    '--target', 'es2020', '--module', 'commonjs', '--moduleResolution', 'node10', '--types', 'node',
    '--typeRoots', path.join(root, 'node_modules', '@types'), 'quickstart.js'], { cwd: dir, encoding: 'utf8' });
  assert.ifError(r.error);
  assert.strictEqual(r.status, 0, `tsc reported:\n${r.stdout}${r.stderr}`);
});

// The listener table's rows as the guide writes them: class → ['onEvent(name, name: Type)', …].
function listenerTable() {
  const rows = new Map();
  for (const [, name, events] of guide.matchAll(/^\| `(KX\w+Listener)` \|[^|\n]*\| (.*) \|$/gm)) {
    rows.set(name, [...events.matchAll(/`(on\w+\([^)`]*\))`/g)].map(([, event]) => event));
  }
  return rows;
}

test('the listener table gives each event with the parameters index.d.ts declares', () => {
  const { numbers, events } = typings();
  // The typings in the guide's notation: a string parameter by its name alone, an enumeration
  // as a number.
  const shown = ([name, type]) => (type === 'string' ? name : `${name}: ${numbers.has(type) ? 'number' : type}`);
  const expected = new Map([...events]
    .filter(([name]) => name.endsWith('Listener') && name !== 'KXCallRtcListener')  // the media engine's, below the table
    .map(([name, declared]) => [name, declared.map(([event, parameters]) => `${event}(${parameters.map(shown).join(', ')})`)]));
  assert.ok(expected.size >= 8, 'index.d.ts was not read');
  assert.deepStrictEqual(listenerTable(), expected);
});

// The names the fragments of the guide take from the program around them.
const CONTEXT = `
declare const kalvexo: typeof import('kalvexo');
declare const resourcePath: string, workPath: string, appKey: string, work: string, token: string;
declare const client: import('kalvexo').KXClient;
declare const groupManager: import('kalvexo').KXGroupManager;
declare const message: import('kalvexo').KXMessage;
`;

test('every JavaScript and TypeScript sample of the guide type-checks under --strict', { timeout: 120000 }, (t) => {
  const dir = appFolder(t, 'kalvexo-guide-samples-');
  fs.writeFileSync(path.join(dir, 'context.d.ts'), CONTEXT);
  const files = [];
  for (const [language, text, line] of fences()) {
    if (language !== 'js' && language !== 'ts') continue;
    // The quick start, a program of its own, runs and type-checks in the tests above.
    if (text.includes("require('kalvexo')")) continue;
    // A fragment goes into a function of a module of its own; its imports go before it.
    const imports = text.match(/^import .*$/gm) || [];
    const body = text.replace(/^import .*$/gm, '');
    const file = `line-${line}.${language}`;
    fs.writeFileSync(path.join(dir, file), `${imports.join('\n')}\nexport async function sample() {\n${body}}\n`);
    files.push(file);
  }
  assert.ok(files.length >= 6, `only ${files.length} samples found: the pattern no longer reads the guide`);
  const r = spawnSync(process.execPath, [tsc, '--allowJs', '--checkJs', '--noEmit', '--strict', '--pretty', 'false',
    '--target', 'es2020', '--module', 'commonjs', '--moduleResolution', 'node10', '--types', 'node',
    '--typeRoots', path.join(root, 'node_modules', '@types'), 'context.d.ts', ...files], { cwd: dir, encoding: 'utf8' });
  assert.ifError(r.error);
  assert.strictEqual(r.status, 0, `tsc reported (line-N: the sample at line N of docs/api.md):\n${r.stdout}${r.stderr}`);
});

// The other blocks: a server list reads as one, a command names what is there, an output is what
// its program prints.
test('the guide\'s other blocks: the server list, the commands and the example\'s output', { timeout: 120000 }, () => {
  const kinds = fences().map(([language]) => language);
  assert.deepStrictEqual([...new Set(kinds)].filter((k) => !['js', 'ts', 'json', 'sh', ''].includes(k)), [],
    'a block of a kind this test does not check');
  const scripts = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8')).scripts;
  for (const [language, text, line] of fences()) {
    if (language === 'json') {
      // A server list: chat servers, every port a string.
      const list = JSON.parse(text);
      assert.ok(list['virlo-im'].hosts.length > 0, `line ${line}`);
      for (const section of Object.values(list).filter((v) => v && v.hosts)) {
        for (const host of section.hosts) assert.strictEqual(typeof host.port, 'string', `line ${line}`);
      }
    } else if (language === 'sh') {
      // The programs it runs are there, the npm commands are the package's.
      for (const [, file] of text.matchAll(/^node (\S+)/gm)) {
        assert.ok(fs.existsSync(path.join(root, file)), `line ${line}: ${file}`);
      }
      for (const [, script] of text.matchAll(/^npm (?:run )?(\w+)/gm)) {
        assert.ok(script === 'install' || scripts[script], `line ${line}: npm ${script}`);
      }
    } else if (language === '') {
      // The output of examples/messaging.js, shown after the command that runs it.
      const r = spawnSync(process.execPath, [path.join(root, 'examples', 'messaging.js')], { encoding: 'utf8', timeout: 60000 });
      assert.strictEqual(r.status, 0, `${r.stdout}${r.stderr}`);
      assert.strictEqual(r.stdout, text, `line ${line}`);
    }
  }
});

// The guide's table of TypeScript settings: per row the compiler options, the program file's
// extension and the import forms that work.
function importTable() {
  return [...guide.matchAll(/^\| `(--module [^`]+)` \| `(\.\w+)`[^|]*\| (.*) \|$/gm)].map(([, options, extension, forms]) => ({
    options: options.split(' '), extension, forms: [...forms.matchAll(/`(import [^`]+)`/g)].map(([, form]) => form),
  }));
}

// Compiles and runs each form under the options; resolves with the forms that did both.
async function workingForms(dir, { options, extension }, forms, names) {
  const sources = forms.map((form, i) => {
    const bound = /^import \{/.test(form) ? names : names.map((name) => `kalvexo.${name}`);
    const file = `form-${i}${extension}`;
    fs.writeFileSync(path.join(dir, file), `${form};\nconsole.log(${bound.map((b) => `typeof ${b}`).join(', ')});\n`);
    return file;
  });
  const compiled = await new Promise((resolve) => {
    const child = spawn(process.execPath, [tsc, '--strict', '--pretty', 'false', '--target', 'es2020', '--types', 'node',
      '--typeRoots', path.join(root, 'node_modules', '@types'), ...options, '--outDir', 'out', ...sources], { cwd: dir });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.once('exit', () => resolve(out));
  });
  const working = [];
  for (const [i, file] of sources.entries()) {
    if (compiled.includes(`${file}(`)) continue;
    const output = path.join(dir, 'out', file.replace(/\.(m|c)?ts$/, (_, kind) => `.${kind || ''}js`));
    const r = spawnSync(process.execPath, [output], { cwd: dir, encoding: 'utf8', timeout: 60000 });
    if (r.status === 0 && r.stdout === `${names.map(() => 'function').join(' ')}\n`) working.push(forms[i]);
  }
  return working;
}

test('each TypeScript import form compiles and runs under exactly the settings the guide gives it', { timeout: 180000 }, async (t) => {
  const rows = importTable();
  assert.ok(rows.length >= 3, 'no table of TypeScript settings');
  const forms = [...new Set(rows.flatMap((row) => row.forms))];
  const named = forms.find((form) => /^import \{/.test(form));
  assert.ok(named && forms.length >= 4, `the table names only ${forms.join(', ')}`);
  const names = /\{ (.*) \}/.exec(named)[1].split(', ');
  const results = await Promise.all(rows.map((row) => {
    const dir = appFolder(t, 'kalvexo-guide-import-');
    return workingForms(dir, row, forms, names);
  }));
  assert.deepStrictEqual(results.map((working, i) => [rows[i].options.join(' '), rows[i].extension, working]),
    rows.map((row) => [row.options.join(' '), row.extension, row.forms]));
});

test('the chat manager\'s twins the guide lists reject on a client never logged in; uploadLogAsync resolves', async (t) => {
  const work = tempDir('kalvexo-guide-log-');
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const configs = new kalvexo.KXChatConfigs(work, work, 'org#app');
  const hosts = configs.privateConfigs();
  hosts.enableDns = false;
  hosts.restServer = 'http://127.0.0.1:9';  // nothing answers there
  const chat = new kalvexo.KXClient(configs).getChatManager();
  const message = kalvexo.createSendMessage('alice', 'bob', new kalvexo.KXTextMessageBody('hi'), 0);
  const ARGUMENTS = { recallMessageAsync: [message], fetchHistoryMessagesAsync: ['bob', 0], uploadLogAsync: [] };
  const [, bullet] = /^- `KXChatManager`: (.*)$/m.exec(guide);
  const listed = [...bullet.matchAll(/`(\w+Async)`/g)].map(([, name]) => name);
  assert.ok(listed.length > 0, 'no list of the chat manager\'s twins');
  for (const name of listed) {
    assert.ok(ARGUMENTS[name], `${name}: listed, and no arguments here to call it with`);
    await assert.rejects(chat[name](...ARGUMENTS[name]), (error) => typeof error.code === 'number' && error.code !== 0, name);
  }
  // The engine's upload has no result: the twin resolves, nothing answering it.
  assert.strictEqual(await chat.uploadLogAsync(), undefined);
});

test('a member called on an object of another class throws as the guide says', () => {
  // ERR_INVALID_THIS from the accessors and from KXChatConfigs' methods; V8's "Illegal
  // invocation", without a code, from every other method. The receivers: a plain object, and an
  // object of another class.
  const [paragraph] = /^A member called on an object that is not of its class[\s\S]*?\n\n/m.exec(guide) || [''];
  const named = new Set([...paragraph.matchAll(/`(KX\w+)`/g)].map(([, name]) => name));
  const withAccessors = Object.entries(kalvexo).filter(([name, cls]) => !name.endsWith('Listener') && cls.prototype
    && Object.values(Object.getOwnPropertyDescriptors(cls.prototype)).some((d) => d.get || d.set)).map(([name]) => name);
  assert.deepStrictEqual([...named].sort(), [...withAccessors, 'KXChatConfigs'].sort(),
    'the guide names the classes whose members give ERR_INVALID_THIS');
  const other = (className) => (className === 'KXError' ? new kalvexo.KXImageSize() : new kalvexo.KXError());
  const seen = [];
  for (const [className, cls] of Object.entries(kalvexo)) {
    if (typeof cls !== 'function' || !cls.prototype) continue;
    for (const name of Object.getOwnPropertyNames(cls.prototype)) {
      if (name === 'constructor') continue;
      const { value, get, set } = Object.getOwnPropertyDescriptor(cls.prototype, name);
      const method = typeof value === 'function';
      const calls = method
        ? [() => value.call({}), () => value.call(other(className))]
        : [() => get.call(other(className)), () => set.call({}, () => {})];
      const nodeKind = !method || className === 'KXChatConfigs';
      for (const call of calls) {
        let code = 'returned';
        try {
          call();
        } catch (error) {
          code = error instanceof TypeError && (error.code || (error.message === 'Illegal invocation' && 'V8'));
        }
        if (code !== (nodeKind ? 'ERR_INVALID_THIS' : 'V8')) seen.push(`${className}.${name}: ${code}`);
      }
    }
  }
  assert.deepStrictEqual(seen, []);
});
