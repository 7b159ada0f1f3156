'use strict';
// Samples of the engine's profiler, at a 1 ms interval, tagged with the
// spans that were active on context objects when they were taken.
const test = require('node:test');
const assert = require('node:assert');
const { profiling } = require('../');
const { spin, TRACE_1, TRACE_2, inSpan, inFunction, idsOf } = require('./fixtures/profiling-work');

const SPAN_A = 'a0a0a0a0a0a0a0a1';
const SPAN_B = 'b0b0b0b0b0b0b0b1';
const SPAN_OUTER = '0123456789abcdef';
const SPAN_INNER = 'fedcba9876543210';
const SPAN_DEEPEST = 'd0d0d0d0d0d0d0d1';
const NONE = { spanId: null, traceId: null };

const options = (name, extra = {}) => ({ name, samplingIntervalMicroseconds: 1000, ...extra });

// The ids of every sample taken in function `name`; at least a few of them,
// or the check would prove nothing.
function idsIn(result, name) {
  const samples = result.stacktraces.filter((s) => inFunction(s, name));
  assert.ok(samples.length >= 3, `${samples.length} samples in ${name}`);
  return samples.map(idsOf);
}

function assertAll(result, name, expected) {
  for (const ids of idsIn(result, name)) assert.deepStrictEqual(ids, expected, name);
}

// Work on two context objects, with overlapping and nested spans, and some
// outside any span.
function scenario() {
  const a = {};
  const b = {};
  spin.spinOutside(15);
  inSpan(a, TRACE_1, SPAN_A, () => {
    spin.spinInA(15);
    // Open on both contexts: the span that started last is the active one,
    // and exiting b leaves a's span in place.
    inSpan(b, TRACE_2, SPAN_B, () => spin.spinInB(15));
    spin.spinInA(15);
  });
  inSpan(a, TRACE_1, SPAN_OUTER, () => {
    spin.spinOuter(15);
    inSpan(a, TRACE_1, SPAN_INNER, () => {
      spin.spinInner(15);
      // A third level moves the context's stack into the arena.
      inSpan(a, TRACE_1, SPAN_DEEPEST, () => spin.spinDeepest(15));
      spin.spinInner(15);
    });
    spin.spinOuter(15);
  });
  spin.spinOutside(15);
}

function assertScenario(result) {
  assertAll(result, 'spinInA', { spanId: SPAN_A, traceId: TRACE_1 });
  assertAll(result, 'spinInB', { spanId: SPAN_B, traceId: TRACE_2 });
  assertAll(result, 'spinOuter', { spanId: SPAN_OUTER, traceId: TRACE_1 });
  assertAll(result, 'spinInner', { spanId: SPAN_INNER, traceId: TRACE_1 });
  assertAll(result, 'spinDeepest', { spanId: SPAN_DEEPEST, traceId: TRACE_1 });
  assertAll(result, 'spinOutside', NONE);
}

test('samples carry the innermost active span as 8 and 16 bytes', () => {
  const id = profiling.start(options('spans'));
  scenario();
  const result = profiling.collect(id);
  profiling.stop(id);
  assertScenario(result);
  const tagged = result.stacktraces.find((s) => s.spanId);
  assert.deepStrictEqual(Object.keys(tagged), ['timestamp', 'stacktrace', 'spanId', 'traceId']);
  assert.ok(Buffer.isBuffer(tagged.spanId) && tagged.spanId.length === 8);
  assert.ok(Buffer.isBuffer(tagged.traceId) && tagged.traceId.length === 16);
  assert.notStrictEqual(tagged.spanId.buffer, tagged.traceId.buffer, 'copies, not views');
});

test('two profilers running at once both tag their samples', () => {
  const first = profiling.start(options('both-1'));
  const second = profiling.start(options('both-2'));
  scenario();
  const one = profiling.collect(first);
  scenario();
  const two = profiling.stop(second);  // covers both scenarios
  const three = profiling.stop(first);
  assertScenario(one);
  assertScenario(two);
  assertScenario(three);
  assert.ok(idsIn(two, 'spinInA').length > idsIn(one, 'spinInA').length,
    'collecting one profiler left the other run going');
});

test('onlyFilteredStacktraces keeps only samples of filtered traces', () => {
  const id = profiling.getOrCreateCpuProfiler(options('filtered', { onlyFilteredStacktraces: true }));
  profiling.addTraceIdFilter(id, TRACE_1);
  assert.strictEqual(profiling.startCpuProfiler(id), true);
  const a = {};
  spin.spinOutside(15);
  inSpan(a, TRACE_2, SPAN_B, () => spin.spinUnfiltered(15));
  inSpan(a, TRACE_1, SPAN_A, () => {
    spin.spinInA(15);
    // Not in the filter: never opened, so a's span stays the active one.
    inSpan(a, TRACE_2, SPAN_B, () => spin.spinInner(15));
    spin.spinInA(15);
  });
  const result = profiling.stop(id);
  assert.ok(result.stacktraces.length >= 10);
  for (const sample of result.stacktraces) {
    assert.strictEqual(idsOf(sample).traceId, TRACE_1);
  }
  assertAll(result, 'spinInA', { spanId: SPAN_A, traceId: TRACE_1 });
  assertAll(result, 'spinInner', { spanId: SPAN_A, traceId: TRACE_1 });
  assert.ok(!result.stacktraces.some((s) => inFunction(s, 'spinOutside')));
  assert.ok(!result.stacktraces.some((s) => inFunction(s, 'spinUnfiltered')));

  // Filters survive runs; removing the last one leaves nothing to keep.
  profiling.start(options('filtered', { onlyFilteredStacktraces: true }));
  profiling.removeTraceIdFilter(id, TRACE_1);
  inSpan(a, TRACE_1, SPAN_A, () => spin.spinInA(15));
  assert.deepStrictEqual(profiling.stop(id).stacktraces, []);
});

test('spans open across a collect or a restart are attributed to no run', () => {
  const id = profiling.start(options('reset'));
  const a = {};
  profiling.enterContext(a, TRACE_1, SPAN_A);
  spin.spinInA(15);
  const first = profiling.collect(id);  // drops the open activation
  spin.spinInA(15);
  profiling.exitContext(a);
  const second = profiling.stop(id);
  assertAll(first, 'spinInA', NONE);
  assertAll(second, 'spinInA', NONE);

  profiling.start(options('reset'));
  inSpan(a, TRACE_1, SPAN_A, () => spin.spinInA(15));
  assertAll(profiling.stop(id), 'spinInA', { spanId: SPAN_A, traceId: TRACE_1 });
});
