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

// The ids of every sample taken in function `name`, over one or more
// results; at least a few of them, or the check would prove nothing.
function idsIn(results, name) {
  const samples = [results].flat().flatMap((r) => r.stacktraces.filter((s) => inFunction(s, name)));
  assert.ok(samples.length >= 3, `${samples.length} samples in ${name}`);
  return samples.map(idsOf);
}

function assertAll(results, name, expected) {
  for (const ids of idsIn(results, name)) assert.deepStrictEqual(ids, expected, name);
}

// Runs `round` (which returns one or more results) until every function in
// `names` has a few samples in every group of results that `groups` makes:
// a loaded machine may starve short spins.
function repeatUntilSampled(round, names, groups = (results) => [results.flat()]) {
  const results = [];
  const count = (group, name) =>
    group.reduce((n, r) => n + r.stacktraces.filter((s) => inFunction(s, name)).length, 0);
  for (let attempt = 0; attempt < 6; attempt++) {
    results.push(round());
    if (groups(results).every((g) => names.every((name) => count(g, name) >= 3))) break;
  }
  return results;
}

const SCENARIO_FUNCTIONS = ['spinInA', 'spinInB', 'spinOuter', 'spinInner', 'spinDeepest', 'spinOutside'];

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
  const results = repeatUntilSampled(() => {
    scenario();
    return profiling.collect(id);
  }, SCENARIO_FUNCTIONS);
  profiling.stop(id);
  assertScenario(results);
  const tagged = results[0].stacktraces.find((s) => s.spanId);
  const cpu = process.platform === 'win32' ? [] : ['cpuTimeNanos'];
  assert.deepStrictEqual(Object.keys(tagged), ['timestamp', 'stacktrace', 'spanId', 'traceId', ...cpu]);
  assert.ok(Buffer.isBuffer(tagged.spanId) && tagged.spanId.length === 8);
  assert.ok(Buffer.isBuffer(tagged.traceId) && tagged.traceId.length === 16);
  assert.notStrictEqual(tagged.spanId.buffer, tagged.traceId.buffer, 'copies, not views');
});

test('two profilers running at once both tag their samples', () => {
  const first = profiling.start(options('both-1'));
  const second = profiling.start(options('both-2'));
  const rounds = repeatUntilSampled(() => {
    scenario();
    const one = profiling.collect(first);
    scenario();
    // Covers both scenarios: collecting the first left this run going.
    const two = profiling.collect(second);
    const three = profiling.collect(first);
    return [one, two, three];
  }, SCENARIO_FUNCTIONS, (results) => [0, 1, 2].map((k) => results.map((r) => r[k])));
  profiling.stop(first);
  profiling.stop(second);
  for (const k of [0, 1, 2]) assertScenario(rounds.map((r) => r[k]));
  const inA = (k) => rounds.reduce(
    (n, r) => n + r[k].stacktraces.filter((s) => inFunction(s, 'spinInA')).length, 0);
  assert.ok(inA(1) > inA(0), 'collecting one profiler left the other run going');
});

test('onlyFilteredStacktraces keeps only samples of filtered traces', () => {
  const id = profiling.getOrCreateCpuProfiler(options('filtered', { onlyFilteredStacktraces: true }));
  profiling.addTraceIdFilter(id, TRACE_1);
  const a = {};
  const results = repeatUntilSampled(() => {
    assert.strictEqual(profiling.startCpuProfiler(id), true);
    spin.spinOutside(15);
    inSpan(a, TRACE_2, SPAN_B, () => spin.spinUnfiltered(15));
    inSpan(a, TRACE_1, SPAN_A, () => {
      spin.spinInA(15);
      // Not in the filter: never opened, so a's span stays the active one.
      inSpan(a, TRACE_2, SPAN_B, () => spin.spinInner(15));
      spin.spinInA(15);
    });
    return profiling.stop(id);
  }, ['spinInA', 'spinInner']);
  for (const result of results) {
    for (const sample of result.stacktraces) assert.strictEqual(idsOf(sample).traceId, TRACE_1);
    assert.ok(!result.stacktraces.some((s) => inFunction(s, 'spinOutside')));
    assert.ok(!result.stacktraces.some((s) => inFunction(s, 'spinUnfiltered')));
  }
  assertAll(results, 'spinInA', { spanId: SPAN_A, traceId: TRACE_1 });
  assertAll(results, 'spinInner', { spanId: SPAN_A, traceId: TRACE_1 });

  // Filters survive runs; removing the last one leaves nothing to keep.
  profiling.start(options('filtered', { onlyFilteredStacktraces: true }));
  profiling.removeTraceIdFilter(id, TRACE_1);
  inSpan(a, TRACE_1, SPAN_A, () => spin.spinInA(15));
  assert.deepStrictEqual(profiling.stop(id).stacktraces, []);
});

test('spans open across a collect or a restart are attributed to no run', () => {
  const id = profiling.getOrCreateCpuProfiler(options('reset'));
  const a = {};
  const results = repeatUntilSampled(() => {
    profiling.startCpuProfiler(id);
    profiling.enterContext(a, TRACE_1, SPAN_A);
    spin.spinInA(15);
    const first = profiling.collect(id);  // drops the open activation
    spin.spinInA(15);
    profiling.exitContext(a);
    return [first, profiling.stop(id)];
  }, ['spinInA']);
  assertAll(results.flat(), 'spinInA', NONE);

  const again = repeatUntilSampled(() => {
    profiling.start(options('reset'));  // resets the storage, then runs
    inSpan(a, TRACE_1, SPAN_A, () => spin.spinInA(15));
    return profiling.stop(id);
  }, ['spinInA']);
  assertAll(again, 'spinInA', { spanId: SPAN_A, traceId: TRACE_1 });
});
