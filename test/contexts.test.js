'use strict';
// enterContext, exitContext and the trace-id filters with odd and hostile
// arguments: they must never crash, record nothing they should not, and
// leave the next valid call working.
const test = require('node:test');
const assert = require('node:assert');
const { profiling } = require('../');
const { spin, TRACE_1, TRACE_2, inFunction, idsOf } = require('./fixtures/profiling-work');
const { collidingPair } = require('./fixtures/identity-hash');

const SPAN = '00f067aa0ba902b7';
const options = (name, extra = {}) => ({ name, samplingIntervalMicroseconds: 1000, ...extra });
const plain = profiling.start(options('contexts'));
const filtered = profiling.start(options('contexts-filtered', { onlyFilteredStacktraces: true }));

const revoked = Proxy.revocable({}, {});
revoked.revoke();
const throwing = { toString() { throw new Error('no string for you'); } };
const MEGABYTE = 'a'.repeat(1 << 20);

// Runs `work` in a fresh collection period of both profilers and returns
// the ids of their samples taken in spinInA. On a loaded machine a short
// spin may get too few samples to tell anything (samples taken during a
// garbage collection have no script frames), so it is run again, longer.
let spinMs = 15;
function probe(work, enough = (got) => got.plain.length >= 3) {
  let got;
  for (let attempt = 0; attempt < 8; attempt++) {
    spinMs = 15 * (attempt + 1);
    profiling.collect(plain);
    profiling.collect(filtered);
    work();
    const pick = (result) => result.stacktraces.filter((s) => inFunction(s, 'spinInA')).map(idsOf);
    got = { plain: pick(profiling.collect(plain)), filtered: pick(profiling.collect(filtered)) };
    if (enough(got)) break;
  }
  spinMs = 15;
  return got;
}

function spanAround(context, traceId, spanId, exitWith = context) {
  profiling.enterContext(context, traceId, spanId);
  spin.spinInA(spinMs);
  profiling.exitContext(exitWith);
}

function assertRecorded(ids, expected) {
  assert.ok(ids.length >= 3, `${ids.length} samples`);
  for (const got of ids) assert.deepStrictEqual(got, expected);
}

function assertNothing(ids) {
  assert.ok(ids.length >= 3, `${ids.length} samples`);
  for (const got of ids) assert.deepStrictEqual(got, { spanId: null, traceId: null });
}

test('ids are tested on their UTF-8 byte length and for all zeros', () => {
  const cases = [
    // [trace id, span id, recorded as trace id hex or null]
    [TRACE_1.slice(1), SPAN, null],
    [TRACE_1 + '0', SPAN, null],
    ['0'.repeat(32), SPAN, null],
    [TRACE_1, SPAN.slice(1), null],
    [TRACE_1, SPAN + '0', null],
    [TRACE_1, '0'.repeat(16), null],
    [TRACE_1, '0'.repeat(15) + '1', TRACE_1],
    [TRACE_1, '1' + '0'.repeat(15), TRACE_1],
    ['é' + TRACE_1.slice(1), SPAN, null],     // 32 characters, 33 bytes
    ['é'.repeat(16), SPAN, 'ff'.repeat(16)],  // 16 characters, 32 bytes
    ['z'.repeat(32), SPAN, 'ff'.repeat(16)],  // not hex: taken as it is
    [TRACE_1.toUpperCase(), SPAN, TRACE_1],
    [('\u1234' + TRACE_1).slice(1), SPAN, TRACE_1],  // ASCII held as two-byte text
    [undefined, SPAN, null],                  // "undefined"
    [TRACE_1, undefined, null],
  ];
  for (const [traceId, spanId, expected] of cases) {
    const context = {};
    const { plain: ids } = probe(() => spanAround(context, traceId, spanId));
    const label = `${JSON.stringify(traceId)} / ${JSON.stringify(spanId)}`;
    assert.ok(ids.length >= 3, label);
    for (const got of ids) assert.strictEqual(got.traceId, expected, label);
  }
});

test('non-string ids are converted to strings first, as the engine does', () => {
  // A 32-digit BigInt is a 32-byte trace id once converted.
  const big = 12345678901234567890123456789012n;
  const context = {};
  const { plain: ids } = probe(() => spanAround(context, big, { toString: () => SPAN }));
  assertRecorded(ids, { spanId: SPAN, traceId: String(big) });
});

test('bad arguments record nothing, may throw from a conversion, never crash', () => {
  const context = {};
  const badContexts = [undefined, null, 5, NaN, 'a string', MEGABYTE, Symbol('s'), 10n, true];
  const badIds = [5, 1.5, undefined, null, Symbol('s'), 10n, {}, [], MEGABYTE,
                  new Proxy({}, {}), revoked.proxy, throwing, () => TRACE_1];
  let threw;
  const { plain: ids } = probe(() => {
    threw = [];  // the probe may run this more than once
    for (const bad of badContexts) spanAround(bad, TRACE_1, SPAN);
    for (const bad of badIds) {
      for (const args of [[bad, SPAN], [TRACE_1, bad]]) {
        try {
          profiling.enterContext(context, ...args);
        } catch (error) {
          threw.push(String(error));
        }
        spin.spinInA(3);
        profiling.exitContext(context);
      }
    }
  });
  assertNothing(ids);
  // Only conversions that throw reach the caller: symbols, a revoked proxy
  // and a throwing toString, as trace id and as span id.
  assert.strictEqual(threw.length, 6, threw.join('\n'));
  assert.strictEqual(threw.filter((e) => e.includes('no string for you')).length, 2);
  // And the next valid call works.
  assertRecorded(probe(() => spanAround(context, TRACE_1, SPAN)).plain,
    { spanId: SPAN, traceId: TRACE_1 });
});

test('a throwing trace id conversion leaves state unchanged', () => {
  const context = {};
  const { plain: ids } = probe(() => {
    profiling.enterContext(context, TRACE_1, SPAN);
    assert.throws(() => profiling.enterContext(context, throwing, SPAN), /no string for you/);
    assert.throws(() => profiling.enterContext(context, TRACE_2, throwing), /no string for you/);
    spin.spinInA(spinMs);
    profiling.exitContext(context);  // closes the first span, the only one open
    profiling.exitContext(context);  // nothing left
  });
  assertRecorded(ids, { spanId: SPAN, traceId: TRACE_1 });
});

test('proxies are objects and serve as contexts, revoked ones too', () => {
  for (const context of [new Proxy({}, {}), revoked.proxy, [], () => {}]) {
    const { plain: ids } = probe(() => spanAround(context, TRACE_1, SPAN));
    assertRecorded(ids, { spanId: SPAN, traceId: TRACE_1 });
  }
  // A different object is a different context.
  const { plain: ids } = probe(() => spanAround({}, TRACE_1, SPAN, {}));
  assert.ok(ids.length >= 3);
  assert.ok(ids.every((got) => got.spanId === null), 'the span is never closed');
});

test('addTraceIdFilter wants a string; removeTraceIdFilter converts', () => {
  // Only a probe with plenty of samples in the unfiltered profiler can tell
  // that the filtered one recorded nothing: each profiler samples on its
  // own, and on a loaded machine one of them can miss a short spin that the
  // other caught a few times.
  const recordedByFilter = (traceId) => {
    const { filtered: ids } = probe(() => spanAround({}, traceId, SPAN),
      (got) => got.filtered.length > 0 || got.plain.length >= 10);
    return ids.length > 0;
  };
  const digits = '12345678901234567890123456789012';

  // Nothing for a missing or non-string trace id, or an unknown profiler.
  profiling.addTraceIdFilter(filtered);
  for (const bad of [12345678901234567890123456789012n, 5, Symbol('s'), new String(digits), throwing]) {
    profiling.addTraceIdFilter(filtered, bad);
  }
  profiling.addTraceIdFilter(9999, digits);
  assert.throws(() => profiling.addTraceIdFilter(Symbol('id'), digits), TypeError);
  assert.strictEqual(recordedByFilter(digits), false);

  profiling.addTraceIdFilter(filtered, digits);
  profiling.addTraceIdFilter(filtered, digits);
  assert.strictEqual(recordedByFilter(digits), true);
  // Case matters: the hash is over the exact bytes.
  assert.strictEqual(recordedByFilter(TRACE_1), false);
  profiling.addTraceIdFilter(filtered, TRACE_1);
  assert.strictEqual(recordedByFilter(TRACE_1.toUpperCase()), false);

  // Removal converts its argument: a BigInt removes the filter of its
  // digits. Added twice, removed once, it is gone.
  assert.throws(() => profiling.removeTraceIdFilter(filtered, Symbol('s')), TypeError);
  assert.throws(() => profiling.removeTraceIdFilter(filtered, throwing), /no string for you/);
  profiling.removeTraceIdFilter(9999, digits);
  assert.strictEqual(recordedByFilter(digits), true);
  profiling.removeTraceIdFilter(filtered, BigInt(digits));
  assert.strictEqual(recordedByFilter(digits), false);
  assert.strictEqual(recordedByFilter(TRACE_1), true);
  profiling.removeTraceIdFilter(filtered, TRACE_1);
  assert.strictEqual(recordedByFilter(TRACE_1), false);
});

test('enter hashes the same bytes for the filter test as the filter functions', () => {
  // Lone surrogates: 29 ASCII characters and one lone surrogate are 32
  // bytes in the engine's UTF-8, and must be the same 32 bytes on both paths.
  const lone = 'a'.repeat(29) + '\uD800';
  const { filtered: before } = probe(() => spanAround({}, lone, SPAN));
  assert.deepStrictEqual(before, []);
  profiling.addTraceIdFilter(filtered, lone);
  const { filtered: after } = probe(() => spanAround({}, lone, SPAN),
    (got) => got.filtered.length >= 3);
  assert.ok(after.length >= 3, `${after.length} samples`);
  profiling.removeTraceIdFilter(filtered, lone);
});

test('an exit closes only what the same object opened, even when identity hashes are equal', () => {
  const [a, b] = collidingPair();
  const SPAN_A = 'aaaaaaaaaaaaaaaa';
  const SPAN_B = 'bbbbbbbbbbbbbbbb';
  const { plain: ids } = probe(() => {
    profiling.enterContext(a, TRACE_1, SPAN_A);
    profiling.enterContext(b, TRACE_2, SPAN_B);
    profiling.exitContext(a);
    spin.spinInA(spinMs * 4);
    profiling.exitContext(b);
  });
  assertRecorded(ids, { spanId: SPAN_B, traceId: TRACE_2 });
});

test('an enter that records nothing still pairs with its exit', () => {
  // The outer span is one the filtered profiler keeps; the inner enter is
  // a trace it filters out, or ids that no profiler records (the all-zero
  // ids of an invalid span context). Its exit must not end the outer span.
  profiling.addTraceIdFilter(filtered, TRACE_1);
  const inner = [[TRACE_2, SPAN], ['0'.repeat(32), '0'.repeat(16)], [TRACE_2, 'short']];
  for (const [traceId, spanId] of inner) {
    const context = {};
    const got = probe(() => {
      profiling.enterContext(context, TRACE_1, SPAN);
      profiling.enterContext(context, traceId, spanId);
      spin.spinPad(2);
      profiling.exitContext(context);
      spin.spinInA(spinMs);
      profiling.exitContext(context);
    }, (ids) => ids.plain.length >= 3 && ids.filtered.length >= 3);
    const label = `inner ${traceId} / ${spanId}`;
    assert.ok(got.filtered.length >= 3, `${label}: ${got.filtered.length} filtered samples`);
    for (const ids of [got.plain, got.filtered]) {
      for (const id of ids) assert.deepStrictEqual(id, { spanId: SPAN, traceId: TRACE_1 }, label);
    }
  }
  profiling.removeTraceIdFilter(filtered, TRACE_1);
});

test('a context object with open spans is not kept alive', async () => {
  require('node:v8').setFlagsFromString('--expose-gc');
  const gc = require('node:vm').runInNewContext('gc');
  let leaked = {};
  const ref = new WeakRef(leaked);
  profiling.enterContext(leaked, TRACE_1, SPAN);  // never exited
  profiling.enterContext(leaked, TRACE_1, SPAN);
  leaked = null;
  for (let i = 0; i < 5 && ref.deref() !== undefined; i++) {
    await new Promise((resolve) => setImmediate(resolve));
    gc();
  }
  assert.strictEqual(ref.deref(), undefined);
});
