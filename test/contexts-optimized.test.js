'use strict';
// enterContext, exitContext and switchContext called from optimized code.
// There the engine calls them without a full native call when their
// arguments allow it (flat one-byte strings for ids) and calls the regular
// callback for everything else; on some engines it also passes a few kinds
// of objects as strings, which must reach the regular callback too. Every
// kind of argument must tag samples, throw and pair enters with exits
// exactly as the same calls from code the engine never optimizes do.
require('node:v8').setFlagsFromString('--allow-natives-syntax');
const test = require('node:test');
const assert = require('node:assert');
const { profiling, tracing } = require('../');
const { spin, TRACE_1, TRACE_2, inFunction, idsOf } = require('./fixtures/profiling-work');

const SPAN = '00f067aa0ba902b7';
const SPAN_OUTER = '53995c3f42cd8ad8';
const SPAN_MID = 'b7ad6b7169203331';
const id = profiling.start({ name: 'optimized', samplingIntervalMicroseconds: 1000 });

// A fresh copy of a text as a flat, sequential one-byte string (not
// internalized), the kind of string the engine passes to fast calls.
const flat = (text) => Buffer.from(text, 'latin1').toString('latin1');
const revoked = () => {
  const r = Proxy.revocable({}, {});
  r.revoke();
  return r.proxy;
};
const withToString = (object, toString) => Object.assign(object, { toString });
const throwing = () => { throw new Error('no string for you'); };
// A conversion that switches spans itself, on its own context.
const reentrant = (result) => () => {
  const own = {};
  profiling.enterContext(own, TRACE_2, SPAN);
  tracing.switchContext(own, own, TRACE_1, SPAN);
  profiling.exitContext(own);
  return result;
};

// Built-in objects given a toString of their own for one scenario.
const restores = [];
function borrow(object, toString) {
  const own = Object.getOwnPropertyDescriptor(object, 'toString');
  Object.defineProperty(object, 'toString', { value: toString, configurable: true, writable: true });
  restores.push(() => {
    if (own === undefined) delete object.toString;
    else Object.defineProperty(object, 'toString', own);
  });
  return object;
}

// Objects that some engines pass to fast calls as one-byte strings (their
// instance types share a string's low bits): a Date, an array iterator,
// and built-ins (RegExp.prototype, typed array constructors) borrowed.
const MISTAKEN = [
  ['Date', (toString) => withToString(new Date(0), toString)],
  ['array iterator', (toString) => withToString([].values(), toString)],
  ['RegExp.prototype', (toString) => borrow(RegExp.prototype, toString)],
  ['Int16Array', (toString) => borrow(Int16Array, toString)],
  ['Int32Array', (toString) => borrow(Int32Array, toString)],
];

// [label, () => value] for an id of `length` characters (32 or 16) that
// would be recorded as `valid`.
function idKinds(valid) {
  const length = valid.length;
  const kinds = [
    ['literal', () => valid],
    ['flat', () => flat(valid)],
    ['cons', () => valid.slice(0, 8) + flat(valid.slice(8))],
    ['sliced', () => flat('x' + valid + 'y').slice(1, length + 1)],
    ['two-byte ASCII', () => JSON.parse(`"\\u1234${valid}"`).slice(1)],
    ['two-byte, id length in UTF-8', () => '\u1234'.repeat(length / 4) + valid.slice(0, length / 4)],
    ['Latin-1, id length in characters', () => flat('\u00e9' + valid.slice(1))],
    ['Latin-1, id length in UTF-8', () => flat('\u00e9' + valid.slice(2))],
    ['Latin-1 only', () => flat('\u00ff'.repeat(length / 2))],
    ['upper case', () => flat(valid.toUpperCase())],
    ['not hex', () => flat('z'.repeat(length))],
    ['all zeros', () => flat('0'.repeat(length))],
    ['one short', () => flat(valid.slice(1))],
    ['one long', () => flat(valid + '0')],
    ['empty', () => ''],
    ['megabyte', () => 'a'.repeat(1 << 20)],
    ['digits as a number', () => (length === 16 ? 1234567890123456 : 12345678901234567890123456789012n)],
    ['1.5', () => 1.5],
    ['undefined', () => undefined],
    ['null', () => null],
    ['object', () => ({})],
    ['toString giving the id', () => withToString({}, () => valid)],
    ['toString throwing', () => withToString({}, throwing)],
    ['toString switching spans', () => withToString({}, reentrant(valid))],
    ['proxy', () => new Proxy({}, {})],
    ['revoked proxy', revoked],
    ['symbol', () => Symbol('s')],
  ];
  for (const [label, make] of MISTAKEN) {
    kinds.push([`${label}, toString giving the id`, () => make(() => valid)]);
    kinds.push([`${label}, toString throwing`, () => make(throwing)]);
    kinds.push([`${label}, toString switching spans`, () => make(reentrant(valid))]);
  }
  kinds.push(['Date', () => new Date(0)]);
  return kinds;
}

// The engine's own functions for tiering, compiled once the flag is set.
// eslint-disable-next-line no-new-func
const native = (name) => new Function('fn', `%${name}(fn);`);
const prepareForOptimization = native('PrepareFunctionForOptimization');
const optimizeOnNextCall = native('OptimizeFunctionOnNextCall');
const neverOptimize = native('NeverOptimizeFunction');

let serial = 0;
// A new function of its own (so no other test's calls shape it) that runs
// `body` with arguments a, b, c, d; warmed up with `warm` and then
// optimized, or kept from ever being optimized.
function caller(body, warm, optimized) {
  // eslint-disable-next-line no-new-func
  const fn = new Function('profiling', 'tracing', `return function call${serial++}(a, b, c, d) { ${body} }`)(
    profiling, tracing);
  if (optimized) prepareForOptimization(fn);
  else neverOptimize(fn);
  warm(fn);
  warm(fn);
  if (optimized) optimizeOnNextCall(fn);
  warm(fn);
  return fn;
}

const enterCaller = (optimized) => caller('profiling.enterContext(a, b, c);', (fn) => {
  const warmup = {};
  fn(warmup, TRACE_1, SPAN);
  profiling.exitContext(warmup);
}, optimized);
const exitCaller = (optimized) => caller('profiling.exitContext(a);', (fn) => {
  const warmup = {};
  profiling.enterContext(warmup, TRACE_1, SPAN);
  fn(warmup);
}, optimized);
const switchCaller = (optimized) => caller('tracing.switchContext(a, b, c, d);', (fn) => {
  const warmup = {};
  fn(warmup, warmup, TRACE_1, SPAN);
  profiling.exitContext(warmup);
}, optimized);

// Runs `work(ms)` in a fresh collection period; returns the ids of the
// samples taken in spinInA and spinInB, each as the set of distinct ids
// seen. Spun again, longer, while a loaded machine leaves either with
// fewer than three samples.
function tagsOf(work) {
  let got;
  for (let attempt = 0; attempt < 8; attempt++) {
    profiling.collect(id);
    const result = work(10 * (attempt + 1));
    const { stacktraces } = profiling.collect(id);
    const pick = (name) => stacktraces.filter((s) => inFunction(s, name)).map(idsOf);
    got = { result, a: pick('spinInA'), b: pick('spinInB') };
    if (got.a.length >= 3 && got.b.length >= 3) break;
  }
  assert.ok(got.a.length >= 3 && got.b.length >= 3, `${got.a.length} and ${got.b.length} samples`);
  const distinct = (ids) => [...new Set(ids.map((x) => JSON.stringify(x)))].sort();
  return { result: got.result, a: distinct(got.a), b: distinct(got.b) };
}

function thrownBy(call) {
  try {
    call();
    return null;
  } catch (error) {
    return String(error);
  }
}

// Runs `scenario(call, ms)` with a caller made by `make`, interpreted and
// then optimized, and asserts the same tags and exceptions; returns them.
function assertSameOptimized(label, make, scenario) {
  const run = (optimized) => tagsOf((ms) => {
    try {
      return scenario(make(optimized), ms);
    } finally {
      while (restores.length > 0) restores.pop()();
    }
  });
  const interpreted = run(false);
  const optimized = run(true);
  assert.deepStrictEqual(optimized, interpreted, label);
  for (const tags of [interpreted.a, interpreted.b]) assert.strictEqual(tags.length, 1, `${label}: ${tags}`);
  return interpreted;
}

const tag = (traceId, spanId) => JSON.stringify({ spanId, traceId });
const none = tag(null, null);

test('enterContext from optimized code: every kind of id, as trace id and as span id', () => {
  const seen = new Set();
  for (const [position, valid] of [['trace id', TRACE_1], ['span id', SPAN]]) {
    for (const [kind, make] of idKinds(valid)) {
      const label = `${kind} as ${position}`;
      const got = assertSameOptimized(label, enterCaller, (enter, ms) => {
        const context = {};
        const value = make();
        const ids = position === 'trace id' ? [value, SPAN] : [TRACE_1, value];
        profiling.enterContext(context, TRACE_2, SPAN_OUTER);
        const threw = thrownBy(() => enter(context, ...ids));
        spin.spinInA(ms);
        profiling.exitContext(context);
        spin.spinInB(ms);
        profiling.exitContext(context);
        return threw;
      });
      if (got.result !== null) seen.add('threw');
      else seen.add(got.a[0] === tag(TRACE_2, SPAN_OUTER) ? 'marker' : 'recorded');
      if (got.result === null) {
        // The enter pushed a span or a marker, and its exit took it off.
        assert.deepStrictEqual(got.b, [tag(TRACE_2, SPAN_OUTER)], label);
      } else {
        assert.deepStrictEqual(got.a, [tag(TRACE_2, SPAN_OUTER)], `${label}: ${got.result}`);
      }
    }
  }
  // The table reaches every outcome: recorded, a marker (the outer span
  // shows through it), and a throw.
  assert.deepStrictEqual([...seen].sort(), ['recorded', 'marker', 'threw'].sort());
});

test('switchContext from optimized code: every kind of id', () => {
  for (const [position, valid] of [['trace id', TRACE_1], ['span id', SPAN]]) {
    for (const [kind, make] of idKinds(valid)) {
      const label = `${kind} as ${position}`;
      assertSameOptimized(label, switchCaller, (switchContext, ms) => {
        const context = {};
        const value = make();
        const ids = position === 'trace id' ? [value, SPAN] : [TRACE_1, value];
        profiling.enterContext(context, TRACE_2, SPAN_OUTER);
        profiling.enterContext(context, TRACE_2, SPAN_MID);
        // Replaces the middle span; when a conversion throws, only leaves it.
        const threw = thrownBy(() => switchContext(context, context, ...ids));
        spin.spinInA(ms);
        if (threw === null) profiling.exitContext(context);
        spin.spinInB(ms);
        profiling.exitContext(context);
        return threw;
      });
    }
  }
});

// Values to exit and to switch from and to: objects of every kind, and
// values that are not objects.
const CONTEXTS = [
  ['object', () => ({})],
  ['array', () => []],
  ['function', () => () => {}],
  ['proxy', () => new Proxy({}, {})],
  ['revoked proxy', revoked],
  ['Date', () => new Date(0)],
  ['array iterator', () => [].values()],
  ['5', () => 5],
  ['string', () => TRACE_1],
  ['undefined', () => undefined],
  ['null', () => null],
  ['symbol', () => Symbol('s')],
  ['10n', () => 10n],
];
const isObject = (v) => (typeof v === 'object' && v !== null) || typeof v === 'function';

test('exitContext from optimized code: every kind of context', () => {
  for (const [kind, make] of CONTEXTS) {
    const got = assertSameOptimized(kind, exitCaller, (exit, ms) => {
      const other = {};
      const context = make();
      profiling.enterContext(other, TRACE_2, SPAN_OUTER);
      if (isObject(context)) {
        profiling.enterContext(context, TRACE_1, SPAN);
        profiling.enterContext(context, TRACE_1, SPAN_MID);
      }
      exit(context);
      spin.spinInA(ms);
      exit(context);
      spin.spinInB(ms);
      profiling.exitContext(other);
      return null;
    });
    const expected = isObject(make())
      ? { result: null, a: [tag(TRACE_1, SPAN)], b: [tag(TRACE_2, SPAN_OUTER)] }
      : { result: null, a: [tag(TRACE_2, SPAN_OUTER)], b: [tag(TRACE_2, SPAN_OUTER)] };
    assert.deepStrictEqual(got, expected, kind);
  }
});

test('switchContext from optimized code: every kind of context to leave and to enter', () => {
  for (const [fromKind, makeFrom] of CONTEXTS) {
    for (const [toKind, makeTo] of [...CONTEXTS.slice(0, 3), ['the same', null], ['5', () => 5]]) {
      const label = `${fromKind} to ${toKind}`;
      assertSameOptimized(label, switchCaller, (switchContext, ms) => {
        const other = {};
        const from = makeFrom();
        const to = makeTo === null ? from : makeTo();
        profiling.enterContext(other, TRACE_2, SPAN_OUTER);
        if (isObject(from)) profiling.enterContext(from, TRACE_2, SPAN_MID);
        const threw = thrownBy(() => switchContext(from, to, TRACE_1, SPAN));
        spin.spinInA(ms);
        if (isObject(to)) profiling.exitContext(to);
        spin.spinInB(ms);
        profiling.exitContext(other);
        return threw;
      });
    }
  }
});

test('a hot loop over fresh context objects gives each its own span and keeps none alive', async () => {
  require('node:v8').setFlagsFromString('--expose-gc');
  const gc = require('node:vm').runInNewContext('gc');
  const spans = Array.from({ length: 64 }, (_, i) => flat((0x1000000000000000n + BigInt(i)).toString(16)));
  const pair = (context, spanId) => {
    profiling.enterContext(context, TRACE_1, spanId);
    tracing.switchContext(context, context, TRACE_2, spanId);
    profiling.exitContext(context);
  };
  let leaked = [];
  for (let i = 0; i < 200000; i++) {
    pair({}, spans[i & 63]);
    // Some are left open, and must still not be kept alive.
    if ((i & 4095) === 0) {
      const context = {};
      profiling.enterContext(context, TRACE_1, spans[i & 63]);
      leaked.push(new WeakRef(context));
    }
    if ((i & 65535) === 0) gc();
  }
  const got = tagsOf((ms) => {
    const a = {};
    const b = {};
    profiling.enterContext(a, TRACE_1, spans[1]);
    pair({}, spans[2]);
    profiling.enterContext(b, TRACE_2, spans[3]);
    profiling.exitContext(b);
    spin.spinInA(ms);
    profiling.exitContext(a);
    pair(a, spans[4]);
    spin.spinInB(ms);
  });
  assert.deepStrictEqual(got.a, [tag(TRACE_1, spans[1])]);
  assert.deepStrictEqual(got.b, [none]);
  for (let i = 0; i < 5 && leaked.some((ref) => ref.deref() !== undefined); i++) {
    await new Promise((resolve) => setImmediate(resolve));
    gc();
  }
  assert.deepStrictEqual(leaked.filter((ref) => ref.deref() !== undefined), []);
  leaked = null;
});
