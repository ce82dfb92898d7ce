'use strict';
// The module as an application imports it by name: an ES module and a TypeScript program under
// `module: nodenext` get the named exports the typings promise, require() and the default import
// get the same object, and the typings compile under every target.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('../..');
const { built } = require('./support/build');

const root = path.join(__dirname, '..', '..');
const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');

function run(args, cwd, env = {}) {
  const r = spawnSync(process.execPath, args, { cwd, encoding: 'utf8', env: { ...process.env, ...env }, timeout: 120000 });
  assert.ifError(r.error);
  return r;
}

function ok(r, what) {
  assert.strictEqual(r.status, 0, `${what} failed:\n${r.stdout}${r.stderr}`);
  return r.stdout;
}

describe('imports by the package name', () => {
  let app;
  before(() => {
    // An application folder whose node_modules holds the package, as an install leaves it.
    app = fs.mkdtempSync(path.join(os.tmpdir(), 'kalvexo-imports-'));
    fs.mkdirSync(path.join(app, 'node_modules'));
    fs.symlinkSync(root, path.join(app, 'node_modules', 'kalvexo'), 'dir');
  });
  after(() => fs.rmSync(app, { recursive: true, force: true }));

  const names = Object.keys(kalvexo);

  it('an ES module gets every export by name, the default import and require() the same object', () => {
    fs.writeFileSync(path.join(app, 'named.mjs'), `
      import { createRequire } from 'node:module';
      import kalvexo, * as all from 'kalvexo';
      import { KXClient, KXChatConfigs, hello, createSendMessage } from 'kalvexo';
      const required = createRequire(import.meta.url)('kalvexo');
      const names = ${JSON.stringify(names)};
      const missing = names.filter((name) => all[name] !== required[name]);
      console.log(JSON.stringify({
        missing,
        same: kalvexo === required,
        client: KXClient === required.KXClient && KXChatConfigs === required.KXChatConfigs,
        hello: hello(),
        message: typeof createSendMessage,
        manifest: createRequire(import.meta.url)('kalvexo/package.json').name,
      }));`);
    const out = JSON.parse(ok(run(['named.mjs'], app), 'the ES module'));
    assert.deepStrictEqual(out, {
      missing: [], same: true, client: true, hello: 'hello kalvexo napi addon world!', message: 'function', manifest: 'kalvexo',
    });
  });

  it('every name the add-on exports is exported by name', () => {
    // The add-on's own list against the module's: a class added to the add-on alone fails here.
    const addon = require(built('kalvexo.node'));
    assert.deepStrictEqual(Object.keys(addon).filter((name) => kalvexo[name] !== addon[name]), []);
    assert.deepStrictEqual(Object.keys(kalvexo), Object.keys(addon));
  });

  it('KALVEXO_ADDON names the add-on file for require() and import alike', () => {
    const stand = path.join(app, 'stand-in.js');
    fs.writeFileSync(stand, "exports.hello = () => 'stand-in';\n");
    fs.writeFileSync(path.join(app, 'stand.mjs'), `
      import { hello } from 'kalvexo';
      import { createRequire } from 'node:module';
      console.log(hello(), createRequire(import.meta.url)('kalvexo').hello());`);
    assert.strictEqual(ok(run(['stand.mjs'], app, { KALVEXO_ADDON: stand }), 'the stand-in'), 'stand-in stand-in\n');
  });

  it('a TypeScript program under module nodenext compiles and runs', () => {
    const dir = path.join(app, 'nodenext');
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, 'main.mts'), `
      import kalvexo, { KXChatConfigs, KXClient, KXTextMessageBody, createSendMessage, hello } from 'kalvexo';
      const configs: KXChatConfigs = new KXChatConfigs('.', '.', 'org#app');
      const message = createSendMessage('alice', 'bob', new KXTextMessageBody('hi'), 0);
      const greeting: string = hello();
      console.log(greeting, typeof KXClient, kalvexo.KXClient === KXClient, configs.getAppKey(), message.to());
    `);
    fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { strict: true, module: 'nodenext', moduleResolution: 'nodenext', target: 'es2022', types: [], outDir: 'out' },
      files: ['main.mts'],
    }));
    ok(run([tsc, '-p', dir, '--pretty', 'false'], dir), 'tsc');
    assert.strictEqual(ok(run([path.join(dir, 'out', 'main.mjs')], dir), 'the compiled program'),
      'hello kalvexo napi addon world! function true org#app bob\n');
  });

  // The typings under the oldest target, checked themselves (skipLibCheck off); the brand still
  // keeps two classes of one shape apart.
  for (const target of ['es5', 'es2015', 'esnext']) {
    it(`the typings compile under target ${target}`, () => {
      const dir = path.join(app, `target-${target}`);
      fs.mkdirSync(dir);
      fs.writeFileSync(path.join(dir, 'main.ts'), `
        import * as kalvexo from 'kalvexo';
        const size: kalvexo.KXImageSize = new kalvexo.KXImageSize(1, 2);
        // @ts-expect-error a video size is no image size
        const other: kalvexo.KXImageSize = new kalvexo.KXVideoSize(1, 2);
        // @ts-expect-error a plain object is no class object
        const plain: kalvexo.KXImageSize = { width: 1, height: 2 };
        export const all = [size, other, plain];
      `);
      fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({
        compilerOptions: { strict: true, noEmit: true, skipLibCheck: false, module: 'commonjs', moduleResolution: 'node10', target, types: [] },
        files: ['main.ts'],
      }));
      ok(run([tsc, '-p', dir, '--pretty', 'false'], dir), `tsc --target ${target}`);
    });
  }
});
