'use strict';
// A Promise twin whose engine call must ask the JavaScript media engine on its way: logoutAsync
// during a call ends the call on the twin's engine thread, which asks getRtcReport (and then
// tells endRtc) through the hand-over and waits for the answer. The JavaScript thread stays free
// meanwhile: the request is handled there after the twin returned and after a timer ran.
const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert');
const {
  world, worldHooks, user, connectedCall, terminatesTo, contentOf, leave,
} = require('./support/call-users');

// The application's own work on the JavaScript thread, longer than a tick of the timer.
function busy(ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) { /* working */ }
}

describe('a Promise twin that asks the media engine on its way', () => {
  let alice;
  let bob;

  worldHooks('kxnasynccall-');

  beforeEach(() => {
    alice = user('alice');
    bob = user('bob');
  });

  afterEach(() => leave([alice, bob]));

  it('logoutAsync during a call waits for the report the JavaScript thread answers while a timer runs', async () => {
    const { callId } = await connectedCall(alice, bob);
    const bobEnds = bob.of('ended').length;
    // From the check phase, so the next turn of the loop runs the overdue timer before the
    // hand-over's requests.
    await new Promise((resolve) => setImmediate(resolve));
    let ticks = 0;
    const timer = setInterval(() => { ticks += 1; }, 10);
    let returned = false;
    const asked = [];
    alice.engine.reportValue = (id) => {
      asked.push({ id, returned, ticks });
      return `report-${id}-after-${ticks}-ticks`;
    };
    let outcome;
    try {
      const promise = alice.client.logoutAsync();
      returned = true;
      assert.ok(promise instanceof Promise);
      busy(25);
      outcome = await promise.then((value) => ['resolved', value], (error) => ['rejected', error]);
      world.log.push('alice logoutAsync settled');
    } finally {
      clearInterval(timer);
    }
    assert.deepStrictEqual(outcome, ['resolved', undefined]);
    assert.strictEqual(asked.length, 1, JSON.stringify(world.log));
    const [{ id, ticks: ticksAtAsk }] = asked;
    assert.strictEqual(id, callId);
    assert.ok(asked[0].returned, 'getRtcReport was called from inside logoutAsync, on the JavaScript thread');
    assert.ok(ticksAtAsk >= 1, 'no tick of the timer ran before the request was handled');
    // The report is asked, the media engine told to end, and only then the Promise settles.
    assert.deepStrictEqual(world.log.filter((entry) => /^alice (getRtcReport|endRtc|logoutAsync)/.test(entry)),
      ['alice getRtcReport', 'alice endRtc', 'alice logoutAsync settled']);
    // The engine waited for the answer: the terminate carries it, not the time-out text.
    const [terminate] = await terminatesTo('bob', 1);
    assert.ok(contentOf(terminate).includes(JSON.stringify(`report-${callId}-after-${ticksAtAsk}-ticks`)),
      contentOf(terminate));
    await bob.waitEvent('ended', bobEnds + 1);
  });
});
