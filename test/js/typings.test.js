'use strict';
// index.d.ts against the loaded module, both ways: every export, every class's static and
// prototype member (methods, and accessors such as the listeners' `on…` events) is declared with
// its kind, and every declared one exists. Then the typed example compiles under --strict, with
// misuses that must stay compile errors, and runs on the loopback services.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const ts = require('typescript');
const kalvexo = require('../..');
const { startChatServer, startHttpService } = require('./support/loopback');
const { runTimedChild } = require('./support/child');

const root = path.join(__dirname, '..', '..');
const typingsFile = path.join(root, 'index.d.ts');

// Own properties every function has, whatever the module adds.
const FUNCTION_OWN = new Set([...Object.getOwnPropertyNames(function plain() {}), 'arguments', 'caller']);

function isExported(node) {
  return (ts.getCombinedModifierFlags(node) & ts.ModifierFlags.Export) !== 0;
}

function isStatic(node) {
  return (ts.getCombinedModifierFlags(node) & ts.ModifierFlags.Static) !== 0;
}

// A member as it shows: 'method', or 'get'/'set'/'get+set' for an accessor, 'property' for a
// data property that is not a function.
function addKind(members, name, kind) {
  const had = members.get(name);
  members.set(name, had && had !== kind ? [had, kind].sort().join('+') : kind);
}

// What index.d.ts declares: the exported functions, and per exported class its static and
// prototype members with their kinds. The private brand and the constructor are no members.
function declared(text) {
  const source = ts.createSourceFile('index.d.ts', text, ts.ScriptTarget.Latest, true);
  const functions = new Set();
  const classes = new Map();
  const typesOnly = new Set();
  for (const statement of source.statements) {
    if (!isExported(statement) || !statement.name) continue;
    const name = statement.name.text;
    if (ts.isFunctionDeclaration(statement)) {
      functions.add(name);
    } else if (ts.isClassDeclaration(statement)) {
      const entry = { statics: new Map(), members: new Map() };
      for (const member of statement.members) {
        if (!member.name || ts.isConstructorDeclaration(member)) continue;
        if (ts.getCombinedModifierFlags(member) & ts.ModifierFlags.Private) continue;
        const kind = ts.isMethodDeclaration(member) ? 'method'
          : ts.isGetAccessorDeclaration(member) ? 'get'
            : ts.isSetAccessorDeclaration(member) ? 'set' : 'property';
        addKind(isStatic(member) ? entry.statics : entry.members, member.name.getText(source), kind);
      }
      classes.set(name, entry);
    } else {
      typesOnly.add(name);
    }
  }
  return { functions, classes, typesOnly };
}

function runtimeKind(descriptor) {
  if ('value' in descriptor) return typeof descriptor.value === 'function' ? 'method' : 'property';
  return [descriptor.get && 'get', descriptor.set && 'set'].filter(Boolean).join('+');
}

function ownMembers(object, skip) {
  const members = new Map();
  for (const name of Object.getOwnPropertyNames(object)) {
    if (!skip.has(name)) members.set(name, runtimeKind(Object.getOwnPropertyDescriptor(object, name)));
  }
  return members;
}

// Every difference between the declarations and the module, one line each.
function compare(decl, module) {
  const problems = [];
  const runtimeNames = Object.keys(module);
  for (const name of runtimeNames) {
    if (!decl.functions.has(name) && !decl.classes.has(name)) {
      problems.push(`${name}: exported by the module, not declared${decl.typesOnly.has(name) ? ' as a value' : ''}`);
    }
  }
  for (const name of [...decl.functions, ...decl.classes.keys()]) {
    if (!runtimeNames.includes(name)) problems.push(`${name}: declared, not exported by the module`);
    else if (typeof module[name] !== 'function') problems.push(`${name}: declared as a function or class, is ${typeof module[name]}`);
  }
  for (const [name, entry] of decl.classes) {
    const cls = module[name];
    if (typeof cls !== 'function') continue;
    const sides = [
      ['static ', entry.statics, ownMembers(cls, FUNCTION_OWN)],
      ['', entry.members, ownMembers(cls.prototype, new Set(['constructor']))],
    ];
    for (const [prefix, declaredMembers, runtimeMembers] of sides) {
      for (const [member, kind] of runtimeMembers) {
        if (!declaredMembers.has(member)) problems.push(`${name}: ${prefix}${member} (${kind}) exists, not declared`);
        else if (declaredMembers.get(member) !== kind) {
          problems.push(`${name}: ${prefix}${member} declared as ${declaredMembers.get(member)}, is ${kind}`);
        }
      }
      for (const member of declaredMembers.keys()) {
        if (!runtimeMembers.has(member)) problems.push(`${name}: ${prefix}${member} declared, does not exist`);
      }
    }
  }
  return problems;
}

test('index.d.ts declares exactly what the module exports, member by member', () => {
  const decl = declared(fs.readFileSync(typingsFile, 'utf8'));
  assert.ok(decl.classes.size > 40 && decl.functions.size >= 4, 'index.d.ts was not read');
  assert.deepStrictEqual(compare(decl, kalvexo), []);
});

test('the comparison names each member missing or misdeclared on either side', () => {
  // The real declarations with faults put in: a method left out, one that does not exist, a
  // listener event declared as a method, a class left out.
  let text = fs.readFileSync(typingsFile, 'utf8');
  const edits = [
    ['  sendMessage(message: KXMessage): void;\n', ''],
    ['  uploadLogAsync(): Promise<void>;\n', '  uploadLogAsync(): Promise<void>;\n  uploadLogTwiceAsync(): Promise<void>;\n'],
    ['  get onPong(): undefined;\n  set onPong(handler: () => void);\n', '  onPong(): void;\n'],
    [/export declare class KXLoginInfo \{[^}]*\}\n/, ''],
  ];
  for (const [from, to] of edits) {
    const changed = text.replace(from, to);
    assert.notStrictEqual(changed, text, `the fixture no longer finds ${from}`);
    text = changed;
  }
  assert.deepStrictEqual(compare(declared(text), kalvexo).sort(), [
    'KXChatManager: sendMessage (method) exists, not declared',
    'KXChatManager: uploadLogTwiceAsync declared, does not exist',
    'KXConnectionListener: onPong declared as method, is get+set',
    'KXLoginInfo: exported by the module, not declared',
  ]);
});

test('the typed example and the misuses compile as expected under tsc --strict', { timeout: 120000 }, () => {
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  const r = spawnSync(process.execPath, [tsc, '--strict', '--noEmit', '--pretty', 'false', '-p', path.join(root, 'examples', 'typed')],
    { cwd: root, encoding: 'utf8' });
  assert.ifError(r.error);
  assert.strictEqual(r.status, 0, `tsc reported:\n${r.stdout}${r.stderr}`);
  assert.strictEqual(r.stdout + r.stderr, '');
});

// Runs a TypeScript file in a child node, each .ts file turned into JavaScript as it is required
// (the types were checked by the compile above).
const RUN_TS = `
const fs = require('node:fs');
const ts = require('typescript');
const options = { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020 };
require.extensions['.ts'] = (module, file) =>
  module._compile(ts.transpileModule(fs.readFileSync(file, 'utf8'), { compilerOptions: options }).outputText, file);
require(process.argv[1]);`;

test('the typed example messages and reads the history on the loopback services', { timeout: 120000 }, async (t) => {
  const chat = await startChatServer();
  const http = await startHttpService();
  t.after(() => Promise.all([chat.stop(), http.stop()]));
  await chat.control('route', {});
  // The child takes this process's environment; the services accept the tokens "tok-<name>".
  const deployment = {
    KALVEXO_CHAT_HOST: '127.0.0.1', KALVEXO_CHAT_PORT: String(chat.ports.virlo), KALVEXO_REST_URL: http.url,
    KALVEXO_LOGIN: 'token', KALVEXO_USERS: 'alice:tok-alice,bob:tok-bob',
  };
  Object.assign(process.env, deployment);
  t.after(() => { for (const name of Object.keys(deployment)) delete process.env[name]; });
  const run = await runTimedChild(['-e', RUN_TS, path.join(root, 'examples', 'typed', 'messaging.ts')], 60000);
  assert.strictEqual(run.code, 0, `the example failed:\n${run.out}${run.err}`);
  assert.match(run.out, /^bob <- alice: Hello Bob$/m);
  assert.match(run.out, /^history: alice -> bob: Hello Bob$/m);
});
