'use strict';
const test = require('node:test');
const assert = require('node:assert');
const kalvexo = require('../..');

test('hello answers with the module greeting whatever it is given', () => {
  for (const args of [[], [1, 2], ['x']]) {
    assert.strictEqual(kalvexo.hello(...args), 'hello kalvexo napi addon world!');
  }
});
