'use strict';
// The context manager keeps the contract of OpenTelemetry's own
// AsyncLocalStorage manager while it tracks spans, on every route: active()
// is the very context given to with(), bind() and attach(), across every
// kind of hop, and the enclosing one comes back when they end or throw.
// (The frames route stores holders of its own: none may show through.)
const test = require('node:test');
const assert = require('node:assert');
const { EventEmitter } = require('node:events');
const { AsyncResource } = require('node:async_hooks');
const { ROOT_CONTEXT, createContextKey, trace } = require('@opentelemetry/api');
const { ProfilingContextManager } = require('spanprof/otel');
const { profiling } = require('../');

const key = createContextKey('contract');
const spanned = (n) => trace.setSpan(ROOT_CONTEXT.setValue(key, n), trace.wrapSpanContext({
  traceId: '0af7651916cd43dd8448eb211c80319c', spanId: (n + 1).toString(16).padStart(16, '0'), traceFlags: 1,
}));
const tick = () => new Promise((r) => setImmediate(r));

const cases = {
  'with(): the context inside, the enclosing one after, also after a throw': (m) => {
    const a = spanned(1);
    const b = ROOT_CONTEXT.setValue(key, 'no span');
    m.with(a, () => {
      assert.strictEqual(m.active(), a);
      m.with(b, () => assert.strictEqual(m.active(), b));
      assert.throws(() => m.with(spanned(2), () => { throw new Error('rethrown'); }), /rethrown/);
      assert.strictEqual(m.active(), a);
    });
    assert.strictEqual(m.active(), ROOT_CONTEXT);
  },
  'with(): arguments and this reach the callback, its result comes back': (m) => {
    const self = {};
    assert.strictEqual(m.with(spanned(3), function (x, y) { assert.strictEqual(this, self); return x + y; }, self, 2, 3), 5);
  },
  'values that are not contexts are kept as they are': (m) => {
    m.with('1', () => {
      assert.strictEqual(m.active(), '1');
      m.with(spanned(4), () => m.with('2', () => assert.strictEqual(m.active(), '2')));
      assert.strictEqual(m.active(), '1');
    });
  },
  'continuations keep their context: awaits, timers, immediates, ticks, microtasks, resources': async (m) => {
    const a = spanned(5);
    await m.with(a, async () => {
      const seen = [];
      await null;
      seen.push(m.active());
      await new Promise((r) => setTimeout(() => { seen.push(m.active()); r(); }, 1));
      await new Promise((r) => setImmediate(() => { seen.push(m.active()); r(); }));
      await new Promise((r) => process.nextTick(() => { seen.push(m.active()); r(); }));
      await new Promise((r) => queueMicrotask(() => { seen.push(m.active()); r(); }));
      const resource = new AsyncResource('contract');
      await m.with(spanned(6), () => new Promise((r) => resource.runInAsyncScope(() => { seen.push(m.active()); r(); })));
      for (const s of seen) assert.strictEqual(s, a);
    });
  },
  'an async with() not awaited: the caller keeps its context': async (m) => {
    const a = spanned(7);
    const b = spanned(8);
    let inner;
    await m.with(a, async () => {
      const p = m.with(b, async () => { await tick(); inner = m.active(); });
      assert.strictEqual(m.active(), a);
      await p;
      assert.strictEqual(m.active(), a);
    });
    assert.strictEqual(inner, b);
  },
  'bind(function) and bind(emitter)': async (m) => {
    const a = spanned(9);
    const fn = m.bind(a, () => m.active());
    assert.strictEqual(fn(), a);
    const ee = m.bind(a, new EventEmitter());
    const got = await new Promise((resolve) => {
      const handler = () => setImmediate(() => resolve(m.active()));
      ee.on('x', handler);
      m.with(spanned(10), () => ee.emit('x'));
    });
    assert.strictEqual(got, a);
  },
  'attach(): active until disposed': async (m) => {
    if (typeof m.attach !== 'function') return;
    const a = spanned(11);
    await new Promise((resolve) => setImmediate(() => {
      const token = m.attach(a);
      assert.strictEqual(m.active(), a);
      token.dispose();
      assert.strictEqual(m.active(), ROOT_CONTEXT);
      resolve();
    }));
  },
};

for (const route of ['hooks', 'frames']) {
  test(`the ${route} route keeps the context manager's contract while tracking`, async (t) => {
    const m = new ProfilingContextManager({ route }).enable();
    const id = profiling.start({ name: `contract-${route}`, samplingIntervalMicroseconds: 1000 });
    try {
      assert.strictEqual(m.tracking, true);
      for (const [name, run] of Object.entries(cases)) await t.test(name, () => run(m));
    } finally {
      profiling.stop(id);
      m.disable();
    }
  });
}
