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

// ------------------------------------------------------- switches by handles

test('handles are made only while a profiler runs, and nothing is read before', () => {
  let read = false;
  const watched = { toString() { read = true; return TRACE_1; } };
  assert.strictEqual(tracing.spanHandle(watched, SPAN_1), -1);
  assert.strictEqual(tracing.contextHandle({}), -1);
  assert.strictEqual(read, false);
  const id = profiling.start({ name: 'handles-made', samplingIntervalMicroseconds: 1000 });
  const c = {};
  const ch = tracing.contextHandle(c);
  assert.ok(Number.isSafeInteger(ch) && ch > 0);
  assert.strictEqual(tracing.contextHandle(c), ch, 'one handle per object');
  for (const notObject of [undefined, null, 5, 'c', Symbol('c')]) assert.strictEqual(tracing.contextHandle(notObject), -1);
  const sh = tracing.spanHandle(watched, SPAN_1);
  assert.ok(read && Number.isSafeInteger(sh) && sh > 0 && sh !== ch);
  assert.notStrictEqual(tracing.spanHandle(TRACE_1, SPAN_1), sh, 'a handle per call');
  // Ids that cannot be recorded give 0, "no span"; a throwing conversion reaches the caller.
  for (const [t, s] of [['0'.repeat(32), SPAN_1], [TRACE_1, '0'.repeat(16)], [TRACE_1.slice(1), SPAN_1], [undefined, undefined]]) {
    assert.strictEqual(tracing.spanHandle(t, s), 0);
  }
  assert.throws(() => tracing.spanHandle(throwing, SPAN_1), /no string for you/);
  assert.throws(() => tracing.spanHandle(TRACE_1, Symbol('s')), TypeError);
  profiling.stop(id);
});

test('switchSpan tags samples as switchContext does, and shares its stacks with enterContext', () => {
  const id = profiling.start({ name: 'handles-switch', samplingIntervalMicroseconds: 1000 });
  const a = {};
  const b = {};
  const ha = tracing.contextHandle(a);
  const hb = tracing.contextHandle(b);
  const s1 = tracing.spanHandle(TRACE_1, SPAN_1);
  const s2 = tracing.spanHandle(TRACE_2, SPAN_2);
  const got = probe(id, ['spinInA', 'spinInB', 'spinOuter', 'spinOutside'], (ms) => {
    assert.strictEqual(tracing.switchSpan(0, ha, s1), true);
    spin.spinInA(ms);
    assert.strictEqual(tracing.switchSpan(ha, hb, s2), true);
    spin.spinInB(ms);
    profiling.enterContext(b, TRACE_1, SPAN_1);
    assert.strictEqual(tracing.switchSpan(hb, undefined, undefined), true);  // closes the enterContext
    spin.spinOuter(ms);
    profiling.exitContext(b);  // closes s2
    spin.spinOutside(ms);
  });
  assertAll(got.spinInA, { spanId: SPAN_1, traceId: TRACE_1 }, 'first span');
  assertAll(got.spinInB, { spanId: SPAN_2, traceId: TRACE_2 }, 'second span');
  assertAll(got.spinOuter, { spanId: SPAN_2, traceId: TRACE_2 }, 'back to the second');
  assertAll(got.spinOutside, none, 'after both');
  profiling.stop(id);
});

// The values a switch must refuse: each one records no span, never another
// span's ids, throws nothing and leaves the switch usable.
function refusedSpanHandles(ch, live) {
  return [
    ['a number no handle has', live + 1000],
    ['the context handle', ch],
    ['a fraction', live + 0.5], ['minus one', -1], ['NaN', NaN], ['Infinity', Infinity], ['2^53', 2 ** 53],
    ['a string of a handle', String(live)], ['an object', { valueOf: () => live }], ['a BigInt', BigInt(live)], ['null', null],
  ];
}

test('refused handles record no span and throw nothing, cold or optimized', () => {
  const id = profiling.start({ name: 'handles-refused', samplingIntervalMicroseconds: 1000 });
  const c = {};
  const ch = tracing.contextHandle(c);
  const live = tracing.spanHandle(TRACE_2, SPAN_2);
  const other = tracing.spanHandle(TRACE_1, SPAN_1);
  let valueOfCalled = false;
  const cases = refusedSpanHandles(ch, other).map(([label, v]) =>
    [label, typeof v === 'object' && v !== null ? { valueOf() { valueOfCalled = true; return other; } } : v]);
  // The same call site, warmed with live handles first so that the engine
  // optimizes it (and calls the fast path where it has one).
  const sw = (e, n, s) => tracing.switchSpan(e, n, s);
  for (let i = 0; i < 100000; i++) sw(ch, ch, (i & 1) ? live : other);
  sw(ch, 0, 0);
  const got = probe(id, ['spinInA', 'spinInB'], (ms) => {
    for (const [label, v] of cases) {
      assert.strictEqual(sw(0, ch, v), false, label);
      spin.spinInA(ms / cases.length);
      assert.strictEqual(sw(ch, 0, 0), true, `${label}: the marker pairs with this exit`);
    }
    // A forged context handle enters and exits nothing at all.
    for (const bad of [ch + 1, live, -1, 0.5, 'x', {}]) assert.strictEqual(sw(bad, bad, live), false);
    assert.strictEqual(sw(0, ch, live), true);
    spin.spinInB(ms);
    assert.strictEqual(sw(ch, 0, 0), true);
  });
  assert.strictEqual(valueOfCalled, false, 'no script runs');
  assertAll(got.spinInA, none, 'refused span handles');
  assertAll(got.spinInB, { spanId: SPAN_2, traceId: TRACE_2 }, 'the live handle still works');
  profiling.stop(id);
});

test('handles of an earlier run and reclaimed ones are refused', () => {
  let id = profiling.start({ name: 'handles-era', samplingIntervalMicroseconds: 1000 });
  const c = {};
  const oldContext = tracing.contextHandle(c);
  const oldSpan = tracing.spanHandle(TRACE_1, SPAN_1);
  profiling.collect(id);
  assert.strictEqual(tracing.switchSpan(0, oldContext, oldSpan), true, 'a collect keeps the handles');
  assert.strictEqual(tracing.switchSpan(oldContext, 0, 0), true);
  profiling.stop(id);
  assert.strictEqual(tracing.switchSpan(oldContext, oldContext, oldSpan), false, 'no profiler');

  id = profiling.start({ name: 'handles-era', samplingIntervalMicroseconds: 1000 });
  const ch = tracing.contextHandle(c);
  assert.notStrictEqual(ch, oldContext);
  const first = tracing.spanHandle(TRACE_2, SPAN_2);
  // Many more spans than the ring keeps: the first handle is reclaimed.
  for (let i = 0; i < 40000; i++) tracing.spanHandle(TRACE_1, SPAN_1);
  const got = probe(id, ['spinInA', 'spinInB'], (ms) => {
    assert.strictEqual(tracing.switchSpan(0, oldContext, oldSpan), false);
    assert.strictEqual(tracing.switchSpan(0, ch, oldSpan), false);
    spin.spinInA(ms);
    assert.strictEqual(tracing.switchSpan(ch, ch, first), false);
    spin.spinInB(ms);
    assert.strictEqual(tracing.switchSpan(ch, 0, 0), true);
  });
  assertAll(got.spinInA, none, 'a handle of the earlier run');
  assertAll(got.spinInB, none, 'a reclaimed handle');
  profiling.stop(id);
});

test('handles serve the loop watcher alone and go when it stops', () => {
  const { loop } = require('../');
  assert.strictEqual(tracing.spanHandle(TRACE_1, SPAN_1), -1);
  assert.ok(loop.start({ thresholdMs: 0 }));
  const ch = tracing.contextHandle({});
  const sh = tracing.spanHandle(TRACE_1, SPAN_1);
  assert.ok(ch > 0 && sh > 0);
  assert.strictEqual(tracing.switchSpan(0, ch, sh), true);
  assert.strictEqual(tracing.switchSpan(ch, 0, 0), true);
  assert.ok(loop.stop());
  loop.collect();
  assert.strictEqual(tracing.switchSpan(0, ch, sh), false);
  assert.strictEqual(tracing.spanHandle(TRACE_1, SPAN_1), -1);
});
