'use strict';
// tracing.switchContext and tracing.runningCpuProfilers.
const test = require('node:test');
const assert = require('node:assert');
const { profiling, tracing } = require('../');
const { spin, TRACE_1, TRACE_2, inFunction, idsOf } = require('./fixtures/profiling-work');

const SPAN_1 = '00f067aa0ba902b7';
const SPAN_2 = '53995c3f42cd8ad8';
const throwing = { toString() { throw new Error('no string for you'); } };

// Runs `work(ms)` in a fresh collection period and returns the ids of the
// samples taken in each spinner; spun again, longer, while a loaded machine
// leaves any of `names` with fewer than three samples.
function probe(id, names, work) {
  let byName;
  for (let attempt = 0; attempt < 8; attempt++) {
    profiling.collect(id);
    work(15 * (attempt + 1));
    const { stacktraces } = profiling.collect(id);
    byName = {};
    for (const name of names) byName[name] = stacktraces.filter((s) => inFunction(s, name)).map(idsOf);
    if (names.every((name) => byName[name].length >= 3)) break;
  }
  return byName;
}

function assertAll(ids, expected, label) {
  assert.ok(ids.length >= 3, `${label}: ${ids.length} samples`);
  for (const got of ids) assert.deepStrictEqual(got, expected, label);
}

const none = { spanId: null, traceId: null };

test('runningCpuProfilers follows start, collect and stop', () => {
  assert.strictEqual(tracing.runningCpuProfilers(), 0);
  const idle = profiling.getOrCreateCpuProfiler({ name: 'count-idle', samplingIntervalMicroseconds: 1000 });
  assert.strictEqual(tracing.runningCpuProfilers(), 0);
  const a = profiling.start({ name: 'count-a', samplingIntervalMicroseconds: 1000 });
  assert.strictEqual(tracing.runningCpuProfilers(), 1);
  assert.ok(profiling.startCpuProfiler(idle));
  assert.strictEqual(tracing.runningCpuProfilers(), 2);
  profiling.collect(a);
  assert.strictEqual(tracing.runningCpuProfilers(), 2);
  profiling.stop(idle);
  assert.strictEqual(tracing.runningCpuProfilers(), 1);
  profiling.stop(idle);  // already stopped
  assert.strictEqual(tracing.runningCpuProfilers(), 1);
  profiling.stop(a);
  assert.strictEqual(tracing.runningCpuProfilers(), 0);
});

test('switchContext tags samples as an exit followed by an enter does', () => {
  const id = profiling.start({ name: 'switch', samplingIntervalMicroseconds: 1000 });
  const a = {};
  const b = {};
  const got = probe(id, ['spinInA', 'spinInB', 'spinOutside'], (ms) => {
    tracing.switchContext(undefined, a, TRACE_1, SPAN_1);  // nothing to exit
    spin.spinInA(ms);
    tracing.switchContext(a, b, TRACE_2, SPAN_2);
    spin.spinInB(ms);
    tracing.switchContext(b, 5, TRACE_1, SPAN_1);  // nothing to enter
    spin.spinOutside(ms);
  });
  assertAll(got.spinInA, { spanId: SPAN_1, traceId: TRACE_1 }, 'first span');
  assertAll(got.spinInB, { spanId: SPAN_2, traceId: TRACE_2 }, 'second span');
  assertAll(got.spinOutside, none, 'after both');
  profiling.stop(id);
});

test('switchContext nests on one context object like exit and enter', () => {
  const id = profiling.start({ name: 'switch-nested', samplingIntervalMicroseconds: 1000 });
  const c = {};
  const got = probe(id, ['spinOuter', 'spinInner', 'spinOutside'], (ms) => {
    profiling.enterContext(c, TRACE_1, SPAN_1);
    profiling.enterContext(c, TRACE_1, SPAN_1);
    // Closes the inner one and opens a sibling in its place.
    tracing.switchContext(c, c, TRACE_2, SPAN_2);
    spin.spinInner(ms);
    profiling.exitContext(c);
    spin.spinOuter(ms);
    profiling.exitContext(c);
    spin.spinOutside(ms);
  });
  assertAll(got.spinInner, { spanId: SPAN_2, traceId: TRACE_2 }, 'sibling');
  assertAll(got.spinOuter, { spanId: SPAN_1, traceId: TRACE_1 }, 'outer');
  assertAll(got.spinOutside, none, 'after both');
  profiling.stop(id);
});

test('a throwing id conversion still exits, enters nothing and reaches the caller', () => {
  const id = profiling.start({ name: 'switch-throws', samplingIntervalMicroseconds: 1000 });
  const a = {};
  const b = {};
  const got = probe(id, ['spinInA', 'spinInB'], (ms) => {
    profiling.enterContext(a, TRACE_1, SPAN_1);
    assert.throws(() => tracing.switchContext(a, b, throwing, SPAN_2), /no string for you/);
    spin.spinInA(ms);
    assert.throws(() => tracing.switchContext(undefined, b, TRACE_2, throwing), /no string for you/);
    assert.throws(() => tracing.switchContext(undefined, b, Symbol('s'), SPAN_2), TypeError);
    spin.spinInB(ms);
    profiling.exitContext(b);  // nothing open on b
  });
  assertAll(got.spinInA, none, 'exit half ran');
  assertAll(got.spinInB, none, 'enter half recorded nothing');
  profiling.stop(id);
});
