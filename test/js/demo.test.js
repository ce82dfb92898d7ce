'use strict';
// `npm start` (scripts/demo.js) runs every step against the loopback services and exits 0.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const demo = path.join(__dirname, '..', '..', 'scripts', 'demo.js');

// The demo's lines, in order: command messages are not stored, so they count as no unread.
const EXPECTED = [
  'services: chat server and HTTP service on 127.0.0.1',
  'services: routing, file store and trusted key set up',
  'alice: logged in with a password',
  'bob: logged in with a password',
  'alice -> bob text',
  'bob <- alice text "Hello Bob"',
  'bob -> alice location',
  'alice <- bob location 48.8584, 2.2945 "Tour Eiffel"',
  'alice -> bob command',
  'bob <- alice command "typing"',
  'alice -> bob image of 70 bytes, uploaded',
  'bob <- alice image downloaded, 70 bytes as sent',
  'alice: conversations bob (unread 1)',
  'bob: conversations alice (unread 2)',
  'bob: marked the conversation with alice read (unread 0)',
  'alice: logged out',
  'bob: logged out',
  'services: stopped',
];

test('npm start prints each step and exits 0', () => {
  // The bound: every step within 15 s.
  const run = spawnSync(process.execPath, [demo], { encoding: 'utf8', timeout: 15000 });
  assert.strictEqual(run.status, 0, `exit ${run.status} ${run.signal || ''}\n${run.stdout}\n${run.stderr}`);
  assert.deepStrictEqual(run.stdout.trimEnd().split('\n'), EXPECTED);
});
