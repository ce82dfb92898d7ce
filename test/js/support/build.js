'use strict';
// The build folder the tests load their add-ons from: KX_BUILD_DIR (absolute, or relative to the
// repository), else build/, as scripts/setup.sh and scripts/test.sh take it.
const path = require('node:path');

const buildDir = path.resolve(__dirname, '..', '..', '..', process.env.KX_BUILD_DIR || 'build');

// The path of an add-on file of that build, e.g. built('kalvexo_client_test.node').
function built(file) {
  return path.join(buildDir, file);
}

module.exports = { buildDir, built };
