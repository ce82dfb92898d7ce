'use strict';
// The shapes of the add-on's argument errors, for assert.throws: Node's codes, and messages that
// name the argument and what it must be.

const ANY_NAME = '[\\w.\\[\\]]+';

// An object of another class (or no object) where an instance of className belongs.
function wrongClass(className, argument = ANY_NAME) {
  return {
    name: 'TypeError',
    code: 'ERR_INVALID_ARG_TYPE',
    message: new RegExp(`^The "${argument}" argument must be an instance of ${className}\\. Received `),
  };
}

// A method called on an object that is not of className.
function wrongThis(className) {
  return { name: 'TypeError', code: 'ERR_INVALID_THIS', message: `Value of "this" must be of type ${className}` };
}

module.exports = { wrongClass, wrongThis };
