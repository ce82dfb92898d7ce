'use strict';
// "KXStringCursorResult", "KXCursorResult" and "KXPageResult": the two methods of each class, and
// objects the application makes with new (which hold no engine result).
const { describe, it } = require('node:test');
const assert = require('node:assert');
const kalvexo = require('../..');

const cases = [
  ['KXStringCursorResult', ['nextPageCursor', 'result']],
  ['KXCursorResult', ['nextPageCursor', 'result']],
  ['KXPageResult', ['count', 'result']],
];

describe('cursor and page results', () => {
  it('define their two methods in order and nothing else', () => {
    for (const [name, methods] of cases) {
      const own = Object.getOwnPropertyNames(kalvexo[name].prototype).filter((key) => key !== 'constructor');
      assert.deepStrictEqual(own, methods, name);
    }
  });

  it('answer undefined from every method when made with new, whatever the arguments', () => {
    for (const [name, methods] of cases) {
      const result = new kalvexo[name]('ignored', 3);
      for (const method of methods) {
        assert.strictEqual(result[method](), undefined, `${name}.${method}`);
        assert.strictEqual(result[method]('x', {}), undefined, `${name}.${method} with arguments`);
      }
    }
  });

  it('refuse to be called without new', () => {
    for (const [name] of cases) assert.throws(() => kalvexo[name](), TypeError, name);
  });
});
