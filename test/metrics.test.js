'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { metrics } = require('../');
const { runScenario, assertShape, assertZeros } = require('./fixtures/metrics-run');

// Runs first in this process, before anything calls start.
test('collect before start gives zeros in the documented order', async () => {
  assert.deepStrictEqual(Object.keys(metrics), ['start', 'collect', 'reset']);
  const first = metrics.collect();
  assertShape(first);
  assertZeros(first);
  await new Promise((resolve) => setTimeout(resolve, 20));
  assertZeros(metrics.collect()); // the loop ran, but nothing is sampled
  assert.notStrictEqual(metrics.collect(), first); // a new object every time
});

test('the three functions ignore their arguments and never throw', () => {
  const { threw, before } = runScenario('oddArguments');
  assert.deepStrictEqual(threw, []);
  assertShape(before);
  assertZeros(before);
});

test('average is truncated toward zero and consistent with sum and count', () => {
  const { eventLoopLag: s } = runScenario('block');
  assert.ok(s.count > 0);
  assert.strictEqual(s.average, Math.trunc(s.sum / s.count));
  assert.ok(s.min <= s.average && s.average <= s.max);
});
