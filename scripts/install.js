'use strict';
// `npm install` of the package, in a clone or from the packed tarball, builds the add-on through
// the project's CMake set-up: the engine and build/kalvexo.node, without tests, benchmarks or
// fuzzers. A build folder configured before (the developer set-up) only has the add-on rebuilt.
// Nothing is downloaded: CMake takes the installed Node.js headers and node-addon-api from
// node_modules. KX_JOBS sets the parallel build jobs (default: the processors, at most 8),
// KX_BUILD_DIR the build folder (default build, where index.js looks). npm shows this output only
// with `npm install --foreground-scripts`.
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.join(__dirname, '..');
const buildDir = path.resolve(root, process.env.KX_BUILD_DIR || 'build');
const cpus = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
const jobs = /^[1-9][0-9]*$/.test(process.env.KX_JOBS || '') ? process.env.KX_JOBS : String(Math.min(cpus, 8));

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

const began = Date.now();
console.log(`kalvexo: building the native add-on (the engine and ${path.relative(root, path.join(buildDir, 'kalvexo.node'))}) ` +
  `with ${jobs} jobs; the first build takes about 2-7 minutes, a rebuild only what changed`);
if (!fs.existsSync(path.join(buildDir, 'CMakeCache.txt'))) {
  run('cmake', ['-S', root, '-B', buildDir, '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
    '-DKX_BUILD_ADDON=ON', '-DKX_BUILD_TESTS=OFF', '-DKX_BUILD_BENCH=OFF']);
}
run('cmake', ['--build', buildDir, '--target', 'kalvexo_node', '-j', jobs]);
console.log(`kalvexo: add-on built in ${Math.round((Date.now() - began) / 1000)} s`);
