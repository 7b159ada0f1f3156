'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { AsyncLocalStorage } = require('node:async_hooks');
const { performance } = require('node:perf_hooks');
const { context, trace } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { frames, profiling } = require('..');
const { createFrameRoute, createOtelFrameRoute } = require('../otel/frames_route');

const route = createFrameRoute(new AsyncLocalStorage());
const skip = route === null ? 'AsyncLocalStorage keeps no async context frame on this Node.js' : false;
const tracer = new BasicTracerProvider().getTracer('frames-test');

test('where AsyncLocalStorage keeps no frame, the route is absent', { skip: route !== null }, () => {
  const storage = new AsyncLocalStorage();
  assert.strictEqual(storage.run({}, () => frames.currentStore(storage)), undefined);
  // Without an engine that keeps frames (Node.js 20) there is nothing to follow.
  if (Number(process.versions.node.split('.')[0]) < 22) assert.strictEqual(frames.follow(storage), false);
});

// Busy functions with names of their own: the profile tells them apart, and
// `owner` says which span (or none) each ran in last.
const busyFns = {};
const owner = {};
function busy(name, span, us) {
  let fn = busyFns[name];
  if (!fn) {
    // eslint-disable-next-line no-new-func
    fn = busyFns[name] = new Function('now', `return function ${name}(us) {
      let x = 0;
      const end = now() + us / 1000;
      while (now() < end) for (let i = 0; i < 200; i++) x += Math.sqrt(i + x) % 7;
      return x;
    };`)(() => performance.now());
  }
  owner[name] = span;
  return fn(us);
}

// One request: untraced routing, then a span with awaited hops of every
// kind, a child span, work straight in timer, immediate, next-tick,
// microtask and I/O callbacks, and a bound function.
async function request(k) {
  busy(`route${k}`, null, 300);
  await tracer.startActiveSpan('request', async (span) => {
    busy(`start${k}`, span, 400);
    await new Promise((resolve) => setImmediate(resolve));
    busy(`afterImmediate${k}`, span, 300);
    await tracer.startActiveSpan('child', async (child) => {
      busy(`child${k}`, child, 300);
      await fs.promises.stat(__filename);
      busy(`childAfterStat${k}`, child, 300);
      child.end();
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    busy(`afterTimeout${k}`, span, 300);
    await new Promise((resolve) => fs.stat(__filename, () => { busy(`statCallback${k}`, span, 200); resolve(); }));
    await new Promise((resolve) => setImmediate(() => { busy(`inImmediate${k}`, span, 200); resolve(); }));
    await new Promise((resolve) => setTimeout(() => { busy(`inTimeout${k}`, span, 200); resolve(); }, 0));
    await new Promise((resolve) => process.nextTick(() => { busy(`inTick${k}`, span, 200); resolve(); }));
    await new Promise((resolve) => queueMicrotask(() => { busy(`inMicrotask${k}`, span, 200); resolve(); }));
    const bound = context.bind(context.active(), () => busy(`bound${k}`, span, 200));
    span.end(); // ended, but the code still runs in its context
    await null;
    bound();
  });
}

test('CPU samples follow the running span through concurrent requests', { skip }, async (t) => {
  const { FrameContextManager } = require('./fixtures/frame-manager');
  const manager = new FrameContextManager();
  assert.ok(context.setGlobalContextManager(manager.enable()));
  const tally = { in: 0, inRight: 0, out: 0, outTagged: 0, perStage: {} };
  const id = profiling.start({ name: 'frames', samplingIntervalMicroseconds: 1000 });
  try {
    // Rounds repeat until every stage has samples, so a starved run on a
    // loaded machine does not leave a code path unjudged.
    const enough = () => Object.values(tally.perStage).length >= 12 &&
      Object.values(tally.perStage).every((n) => n >= 5);
    for (let round = 0; round < 12 && !(round >= 2 && enough()); round++) {
      await Promise.all(Array.from({ length: 48 }, (_, k) =>
        new Promise((resolve) => setTimeout(resolve, k % 5)).then(() => request(k))));
      const result = profiling.collect(id);
      assert.ok(result, 'the run produced a profile');
      for (const sample of result.stacktraces) {
        const frame = sample.stacktrace.find((f) => Object.prototype.hasOwnProperty.call(owner, f[1]));
        if (!frame) continue;
        const stage = frame[1].replace(/\d+$/, '');
        tally.perStage[stage] = (tally.perStage[stage] || 0) + 1;
        const span = owner[frame[1]];
        if (span === null) {
          tally.out++;
          if (sample.spanId !== undefined || sample.traceId !== undefined) tally.outTagged++;
        } else {
          tally.in++;
          if (sample.spanId !== undefined &&
              sample.spanId.toString('hex') === span.spanContext().spanId &&
              sample.traceId.toString('hex') === span.spanContext().traceId) tally.inRight++;
        }
      }
    }
  } finally {
    profiling.stop(id);
    manager.disable();
    context.disable();
  }
  t.diagnostic(`in spans ${tally.inRight}/${tally.in}, outside tagged ${tally.outTagged}/${tally.out}, ` +
    `per stage ${JSON.stringify(tally.perStage)}`);
  assert.ok(tally.in > 0 && tally.out > 0, 'samples were taken inside and outside spans');
  assert.ok(tally.inRight / tally.in >= 0.99, `${tally.inRight} of ${tally.in} in-span samples carry their span`);
  assert.strictEqual(tally.outTagged, 0);
});

test('following is safe from script and leaves nothing open', { skip }, async (t) => {
  const storage = new AsyncLocalStorage();
  const own = createFrameRoute(storage);
  const ids = 'a'.repeat(32) + 'b'.repeat(16);

  await t.test('bad arguments are ignored', () => {
    assert.strictEqual(frames.follow(), false);
    assert.strictEqual(frames.follow(42), false);
    assert.ok(own.start());
    assert.ok(own.start(), 'a second start is harmless');
    for (const bad of [undefined, 42, 'x', ids + 'c', '0'.repeat(32) + 'b'.repeat(16), 'é'.repeat(48), {}]) {
      own.run({}, bad, () => frames.jobBegan());
      storage.run({}, () => frames.enter(bad, bad));
    }
    frames.resume();
    own.stop();
    own.stop();
    frames.enter({}, ids); // not following: nothing happens
    frames.jobBegan();
  });

  await t.test('the schedulers are put back on stop, unless replaced since', () => {
    const original = { setTimeout, setImmediate, nextTick: process.nextTick };
    assert.ok(own.start());
    assert.notStrictEqual(globalThis.setTimeout, original.setTimeout);
    const { promisify } = require('node:util');
    assert.strictEqual(promisify(setTimeout), promisify(original.setTimeout));
    const ours = globalThis.setImmediate;
    const theirs = function (...args) { return Reflect.apply(ours, this, args); };
    globalThis.setImmediate = theirs;
    own.stop();
    assert.strictEqual(globalThis.setTimeout, original.setTimeout);
    assert.strictEqual(process.nextTick, original.nextTick);
    assert.strictEqual(globalThis.setImmediate, theirs);
    globalThis.setImmediate = original.setImmediate;
  });

  await t.test('the stand-ins keep the names, lengths and properties of the schedulers, and timers keeps the global ones', () => {
    const timers = require('node:timers');
    const { promisify } = require('node:util');
    const places = [[globalThis, 'setTimeout'], [globalThis, 'setInterval'], [globalThis, 'setImmediate'],
      [globalThis, 'queueMicrotask'], [process, 'nextTick'],
      [timers, 'setTimeout'], [timers, 'setInterval'], [timers, 'setImmediate']];
    const shape = (fn) => ({
      name: fn.name, length: fn.length, keys: Reflect.ownKeys(fn).map(String),
      prototype: Object.getOwnPropertyDescriptor(fn, 'prototype'),
    });
    const before = places.map(([target, name]) => shape(target[name]));
    const sameAsGlobal = () => ['setTimeout', 'setInterval', 'setImmediate'].map((n) => timers[n] === globalThis[n]);
    const identities = sameAsGlobal();
    const original = globalThis.setTimeout;
    assert.ok(own.start());
    try {
      assert.notStrictEqual(globalThis.setTimeout, original, 'replaced while following');
      assert.deepStrictEqual(places.map(([target, name]) => shape(target[name])), before);
      assert.deepStrictEqual(sameAsGlobal(), identities);
      assert.strictEqual(promisify(timers.setImmediate), promisify(globalThis.setImmediate));
    } finally {
      own.stop();
    }
    assert.deepStrictEqual(sameAsGlobal(), identities);
  });

  await t.test('a scheduler that cannot be replaced is left alone and the others are followed', () => {
    const original = { setTimeout, setImmediate };
    const descriptor = Object.getOwnPropertyDescriptor(globalThis, 'setTimeout');
    Object.defineProperty(globalThis, 'setTimeout', { ...descriptor, writable: false });
    try {
      assert.ok(own.start());
      assert.strictEqual(globalThis.setTimeout, original.setTimeout);
      assert.notStrictEqual(globalThis.setImmediate, original.setImmediate);
      own.stop();
      assert.strictEqual(globalThis.setImmediate, original.setImmediate);
    } finally {
      own.stop();
      Object.defineProperty(globalThis, 'setTimeout', descriptor);
    }
  });

  await t.test('stopping inside a span ends its activation there', () => {
    // Were it left open, the next switch would close it and file it over
    // the untraced work in between.
    const id = profiling.start({ name: 'frames-stop', samplingIntervalMicroseconds: 1000 });
    let tagged = 0;
    let seen = 0;
    try {
      for (let round = 0; round < 8 && seen < 10; round++) {
        assert.ok(own.start());
        own.run({}, ids, () => {
          busy('insideSpan', {}, 2000);
          own.stop();
          busy('afterStop', null, 20000);
        });
        assert.ok(own.start());
        own.run({}, 'c'.repeat(32) + 'd'.repeat(16), () => busy('nextSpan', {}, 1000));
        own.stop();
        for (const s of profiling.collect(id).stacktraces) {
          if (!s.stacktrace.some((f) => f[1] === 'afterStop')) continue;
          seen++;
          if (s.spanId !== undefined) tagged++;
        }
      }
    } finally {
      profiling.stop(id);
    }
    assert.ok(seen > 0, 'the untraced work was sampled');
    assert.strictEqual(tagged, 0);
  });
});

test('the route behind the context manager\'s route interface', { skip }, async (t) => {
  const storage = new AsyncLocalStorage();
  const sink = { profiling, tracing: {}, contextObject: {} };
  assert.strictEqual(createOtelFrameRoute(storage, { profiling: {}, tracing: undefined }), null,
    'a stand-in sink is left to the hook route');
  const r = createOtelFrameRoute(storage, sink);
  await tracer.startActiveSpan('before-tracking', async (span) => {
    const ctx = trace.setSpan(context.active(), span);
    await storage.run(ctx, async () => {
      // Tracking begins inside a context that no tracked with() has run.
      r.enable();
      assert.strictEqual(r.entered.spanId, span.spanContext().spanId);
      r.joined();
      assert.strictEqual(r.entered.spanId, span.spanContext().spanId);
      await tracer.startActiveSpan('inner', async (inner) => {
        r.run(trace.setSpan(ctx, inner), () => assert.strictEqual(r.entered.spanId, inner.spanContext().spanId));
        inner.end();
      });
      assert.strictEqual(r.entered.spanId, span.spanContext().spanId);
      // Disabled inside run(): nothing entered afterwards.
      r.run(trace.setSpan(ctx, span), () => r.disable());
      assert.strictEqual(r.entered, null);
      assert.strictEqual(r.run(ctx, (a, b) => a + b, null, [1, 2]), 3);
    });
    span.end();
  });
});

test('contexts whose reads throw hold no span and never throw out of the route', { skip }, () => {
  const revocable = Proxy.revocable({}, {});
  revocable.revoke();
  const cases = {
    'a proxy that throws on every read': new Proxy({}, { get() { throw new Error('get'); } }),
    'a revoked proxy': revocable.proxy,
    'getValue throws': { getValue() { throw new Error('getValue'); } },
  };
  const storage = new AsyncLocalStorage();
  const r = createOtelFrameRoute(storage, { profiling, tracing: {}, contextObject: {} });
  const id = profiling.start({ name: 'frames-throwing-contexts', samplingIntervalMicroseconds: 1000 });
  try {
    r.enable();
    for (const [name, ctx] of Object.entries(cases)) {
      assert.strictEqual(r.run(ctx, () => r.entered, null, []), null, name);
      storage.enterWith(ctx);
      r.resume();
      assert.strictEqual(r.entered, null, name);
    }
  } finally {
    storage.disable();
    r.disable();
    profiling.stop(id);
  }
});

test('two managers on the frames route: the second follows with hooks and leaves the first its frames', { skip }, async () => {
  const { ProfilingContextManager } = require('../otel');
  const first = new ProfilingContextManager({ route: 'frames' }).enable();
  const second = new ProfilingContextManager({ route: 'frames' }).enable();
  const id = profiling.start({ name: 'frames-two-managers', samplingIntervalMicroseconds: 1000 });
  const spanOf = (manager) => manager.enteredSpanContext && manager.enteredSpanContext.spanId;
  try {
    await tracer.startActiveSpan('outer', async (a) => {
      const ctxA = trace.setSpan(context.active(), a);
      await tracer.startActiveSpan('inner', async (b) => {
        const ctxB = trace.setSpan(context.active(), b);
        const [seenA, seenB] = await first.with(ctxA, async () => {
          const inSecond = second.with(ctxB, () => [spanOf(first), spanOf(second)]);
          await new Promise((resolve) => setTimeout(resolve, 1));
          return [spanOf(first), inSecond[1]];
        });
        assert.strictEqual(seenA, a.spanContext().spanId);
        assert.strictEqual(seenB, b.spanContext().spanId);
        b.end();
      });
      // The second one ending its tracking leaves the first one's following alone.
      second.disable();
      await first.with(ctxA, async () => {
        await new Promise((resolve) => setImmediate(resolve));
        assert.strictEqual(spanOf(first), a.spanContext().spanId);
      });
      a.end();
    });
  } finally {
    profiling.stop(id);
    second.disable();
    first.disable();
  }
  assert.strictEqual(first.enteredSpanContext, null);
});
