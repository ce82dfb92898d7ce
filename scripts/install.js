'use strict';
// `npm install` of the package builds the add-on through the project's CMake set-up: the engine
// and build/kalvexo.node, without tests, benchmarks or fuzzers. Nothing is downloaded: CMake takes
// the installed Node.js headers and node-addon-api from node_modules.
//
// Two kinds of tree run this script, told apart by what the tarball never ships (a .git folder,
// the tests):
// - A development tree (a clone, and scripts/setup.sh's `npm install` in it) keeps its build
//   folder, RelWithDebInfo, for later rebuilds; a folder configured before only has the add-on
//   rebuilt.
// - An installed package builds a Release add-on in an intermediate tree, keeps only the add-on
//   at build/kalvexo.node and removes the rest (several hundred MB of objects and archives).
//
// KX_JOBS sets the parallel build jobs (default: the processors, at most 8), KX_BUILD_DIR the build
// folder (default build, where index.js looks). npm shows this output only with
// `npm install --foreground-scripts`.
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.join(__dirname, '..');
const buildDir = path.resolve(root, process.env.KX_BUILD_DIR || 'build');
const cpus = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
const jobs = /^[1-9][0-9]*$/.test(process.env.KX_JOBS || '') ? process.env.KX_JOBS : String(Math.min(cpus, 8));
const development = fs.existsSync(path.join(root, '.git')) || fs.existsSync(path.join(root, 'test'));
const addon = path.join(buildDir, 'kalvexo.node');

function run(command, args) {
  console.log(`kalvexo: ${command} ${args.join(' ')}`);
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (result.error) {
    console.error(`kalvexo: cannot run ${command}: ${result.error.message}` +
      (result.error.code === 'ENOENT' ? ' (the add-on needs CMake and a C++17 compiler)' : ''));
    process.exit(1);
  }
  if (result.status !== 0) process.exit(result.status === null ? 1 : result.status);
}

function configure(dir, buildType) {
  run('cmake', ['-S', root, '-B', dir, `-DCMAKE_BUILD_TYPE=${buildType}`,
    '-DKX_BUILD_ADDON=ON', '-DKX_BUILD_TESTS=OFF', '-DKX_BUILD_BENCH=OFF']);
}

const began = Date.now();
console.log(`kalvexo: building the native add-on (the engine and ${path.relative(root, addon)}) ` +
  `with ${jobs} jobs; the first build takes about 2-7 minutes` +
  (development ? ', a rebuild only what changed' : ''));
if (development) {
  if (!fs.existsSync(path.join(buildDir, 'CMakeCache.txt'))) configure(buildDir, 'RelWithDebInfo');
  run('cmake', ['--build', buildDir, '--target', 'kalvexo_node', '-j', jobs]);
} else {
  // A tree left by an install that failed is not reused: its cache may name another folder.
  const tree = path.join(buildDir, 'tree');
  fs.rmSync(tree, { recursive: true, force: true });
  configure(tree, 'Release');
  run('cmake', ['--build', tree, '--target', 'kalvexo_node', '-j', jobs]);
  // Renamed into place, so a loader never meets a half-copied file.
  fs.copyFileSync(path.join(tree, 'kalvexo.node'), `${addon}.part`);
  fs.renameSync(`${addon}.part`, addon);
  fs.rmSync(tree, { recursive: true, force: true });
  console.log(`kalvexo: kept ${path.relative(root, addon)} (${(fs.statSync(addon).size / 1048576).toFixed(1)} MB), ` +
    'removed the intermediate build tree');
}
console.log(`kalvexo: add-on built in ${Math.round((Date.now() - began) / 1000)} s`);
