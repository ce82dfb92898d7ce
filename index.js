'use strict';
// Loads the native add-on built by `npm run setup` (CMake puts it at build/kalvexo.node).
const path = require('path');

const candidates = [
  process.env.KALVEXO_ADDON,
  path.join(__dirname, 'build', 'kalvexo.node'),
].filter(Boolean);

let lastError;
for (const file of candidates) {
  try {
    module.exports = require(file);
    lastError = undefined;
    break;
  } catch (err) {
    lastError = err;
  }
}
if (lastError) throw lastError;
