'use strict';
// The packed tarball installs without a network and its install builds a loadable add-on, keeping
// the add-on alone of its build tree.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.join(__dirname, '..', '..');
const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';

function missingTool() {
  for (const [tool, args] of [['cmake', ['--version']], ['c++', ['--version']]]) {
    const r = spawnSync(tool, args, { stdio: 'ignore' });
    if (r.error || r.status !== 0) return `${tool} is not installed: the package's install compiles the engine`;
  }
  return null;
}

function run(command, args, cwd, env = {}) {
  const r = spawnSync(command, args, {
    cwd, encoding: 'utf8', env: { ...process.env, ...env }, maxBuffer: 64 * 1024 * 1024,
  });
  assert.ifError(r.error);
  assert.strictEqual(r.status, 0, `${command} ${args.join(' ')} failed:\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

// The test takes minutes: each step says what it does and about how long it takes on standard
// output, which the test runner shows as it comes once the files before this one are reported (a
// diagnostic would show only when the test ends).
function step(what, usual, work) {
  console.log(`packaging: ${what} (${usual})`);
  const began = Date.now();
  const result = work();
  console.log(`packaging: ${what} done in ${((Date.now() - began) / 1000).toFixed(1)} s`);
  return result;
}

// Bytes a folder takes on disk, its files' blocks counted.
function diskUse(folder) {
  let total = 0;
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const file = path.join(folder, entry.name);
    total += entry.isDirectory() ? diskUse(file) : fs.lstatSync(file).blocks * 512;
  }
  return total;
}

// npm's pack --json answers with one entry per packed folder.
function pack(folder, dest) {
  const [entry] = JSON.parse(run(npm, ['pack', '--json', '--pack-destination', dest, folder], root));
  return entry;
}

test('the packed tarball installs offline and loads', { skip: missingTool() || false, timeout: 600000 }, (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kalvexo-pack-'));
  t.after(() => fs.rmSync(tmp, { recursive: true, force: true }));
  const packs = path.join(tmp, 'packs');
  const app = path.join(tmp, 'app');
  fs.mkdirSync(packs);
  fs.mkdirSync(app);

  const entry = step('npm pack of the package', 'a few seconds', () => pack('.', packs));
  const files = entry.files.map((f) => f.path);
  for (const needed of ['package.json', 'index.js', 'index.d.ts', 'CMakeLists.txt', 'scripts/install.js',
    'src/node/CMakeLists.txt', 'src/node/kxnmodule.cpp', 'protocol/generated/messagebody.proto']) {
    assert.ok(files.includes(needed), `${needed} is not in the tarball`);
  }
  for (const prefix of ['test/', 'bench/', 'fuzz/', 'build/', 'node_modules/', '.ci/']) {
    assert.deepStrictEqual(files.filter((f) => f.startsWith(prefix)), [], `${prefix} is shipped`);
  }

  // The add-on's one dependency comes from the project's own copy, packed beside it; an empty
  // cache and --offline prove that nothing is fetched.
  const addonApi = pack(path.join(root, 'node_modules', 'node-addon-api'), packs);
  const jobs = process.env.KX_JOBS || '8';
  step(`npm install of the tarball, offline; its install script builds the add-on with ${jobs} jobs`,
    'usually 2-3 min with 8 jobs, longer with fewer or on a busy machine', () => run(npm, ['install', '--offline',
      '--no-audit', '--no-fund', '--cache', path.join(tmp, 'cache'), path.join(packs, entry.filename),
      path.join(packs, addonApi.filename)], app, { KX_JOBS: jobs }));

  const installed = path.join(app, 'node_modules', 'kalvexo');
  // The install keeps the add-on alone of its build tree, and the package stays small.
  assert.deepStrictEqual(fs.readdirSync(path.join(installed, 'build')), ['kalvexo.node']);
  const size = diskUse(installed);
  console.log(`packaging: the installed package takes ${(size / 1048576).toFixed(1)} MB on disk, its add-on ` +
    `${(fs.statSync(path.join(installed, 'build', 'kalvexo.node')).size / 1048576).toFixed(1)} MB`);
  assert.ok(size <= 40 * 1024 * 1024, `the installed package takes ${(size / 1048576).toFixed(1)} MB on disk`);
  // Only what the add-on needs was configured and built.
  assert.ok(!fs.existsSync(path.join(installed, 'build', 'test')), 'the install built the tests');
  assert.ok(!fs.existsSync(path.join(installed, 'build', 'bench')), 'the install built the benchmarks');
  const out = run(process.execPath, ['-e', "process.stdout.write(require('kalvexo').hello())"], app,
    { KALVEXO_ADDON: '' });
  assert.strictEqual(out, 'hello kalvexo napi addon world!');

  // The installed package names its typings, and a TypeScript file of the application finds them.
  const manifest = JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8'));
  assert.strictEqual(manifest.types, 'index.d.ts');
  assert.ok(fs.existsSync(path.join(installed, manifest.types)));
  fs.writeFileSync(path.join(app, 'check.ts'),
    "import * as kalvexo from 'kalvexo';\nconst greeting: string = kalvexo.hello();\nvoid greeting;\n");
  fs.writeFileSync(path.join(app, 'tsconfig.json'), JSON.stringify({
    compilerOptions: { strict: true, noEmit: true, noImplicitAny: true, module: 'commonjs', target: 'es2020', types: [] },
    files: ['check.ts'],
  }));
  run(process.execPath, [path.join(root, 'node_modules', 'typescript', 'bin', 'tsc'), '-p', app], app);
});
