'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('child_process');
const { child, runScenario } = require('./fixtures/metrics-run');

const MS = 1e6;

test('a timer blocking the loop for 200 ms gives a lag sample of at least 200 ms', () => {
  const { eventLoopLag } = runScenario('block');
  assert.ok(eventLoopLag.max >= 200 * MS, `max ${eventLoopLag.max}`);
  assert.ok(eventLoopLag.max < 2000 * MS, `max ${eventLoopLag.max}`);
});

test('waiting idle is not lag', () => {
  const { eventLoopLag } = runScenario('idle');
  assert.ok(eventLoopLag.count >= 2, `count ${eventLoopLag.count}`);
  assert.ok(eventLoopLag.min >= 0, `min ${eventLoopLag.min}`);
  // A 300 ms wait counted as lag would show as a 300 ms sample; a loaded
  // machine can stretch a busy iteration by a few milliseconds.
  assert.ok(eventLoopLag.max < 50 * MS, `max ${eventLoopLag.max}`);
});

test('first samples are sound when start comes late or from the poll phase', () => {
  for (const scenario of ['lateStart', 'startInPoll']) {
    const { eventLoopLag } = runScenario(scenario);
    assert.ok(eventLoopLag.count >= 2, `${scenario}: count ${eventLoopLag.count}`);
    // Earlier idle time, or a clock counted from 0, would show up here as
    // hundreds of milliseconds of negative or positive lag.
    assert.ok(eventLoopLag.min > -1 * MS, `${scenario}: min ${eventLoopLag.min}`);
    assert.ok(eventLoopLag.max < 50 * MS, `${scenario}: max ${eventLoopLag.max}`);
  }
});

test('one sample per loop iteration, however often start is called', () => {
  for (const starts of [1, 3]) {
    const { eventLoopLag } = runScenario('immediates', { args: [String(starts)] });
    assert.ok(Math.abs(eventLoopLag.count - 100) <= 3, `${starts} starts: count ${eventLoopLag.count}`);
  }
});

test('the handles do not keep the process alive', () => {
  const r = spawnSync(process.execPath, [child, 'exits'], { timeout: 10000 });
  assert.strictEqual(r.signal, null, 'killed by the timeout');
  assert.strictEqual(r.status, 0);
});
