'use strict';
const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const path = require('node:path');
const { setTimeout: sleep } = require('timers/promises');
const { context, trace, ROOT_CONTEXT } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { ProfilingContextManager } = require('spanprof/otel');
const { profiling, pprof } = require('../');

const tracer = new BasicTracerProvider().getTracer('spanprof-test');

let profilerCount = 0;
function startProfiler() {
  return profiling.start({ name: `otel-${profilerCount++}`, samplingIntervalMicroseconds: 1000 });
}

// Installs a manager as the global one for the duration of fn.
async function withManager(manager, fn) {
  assert.ok(context.setGlobalContextManager(manager.enable()));
  try {
    return await fn();
  } finally {
    manager.disable();
    context.disable();
  }
}

// The same, with a CPU profiler running so that the manager tracks spans.
async function withTrackingManager(manager, fn) {
  const id = startProfiler();
  try {
    return await withManager(manager, fn);
  } finally {
    profiling.stop(id);
  }
}

// Stands in for the add-on and logs the calls; `calls` names the spans.
function recorder() {
  const names = new Map();
  const log = [];
  return {
    get calls() { return log.map((id) => (id === null ? 'exit' : `enter ${names.get(id) || id}`)); },
    clear() { log.length = 0; },
    name(span) { names.set(span.spanContext().spanId, span.name); },
    profiling: {
      enterContext(ctx, traceId, spanId) { log.push(spanId); },
      exitContext() { log.push(null); },
    },
  };
}

test('the context manager enters and exits spans as they become active and inactive', async (t) => {
  await t.test('nested with(): the outer span is entered again when the inner one returns', async () => {
    const rec = recorder();
    const manager = new ProfilingContextManager({ profiling: rec.profiling });
    await withTrackingManager(manager, () => {
      tracer.startActiveSpan('A', (a) => {
        rec.name(a);
        tracer.startActiveSpan('B', (b) => {
          rec.name(b);
          // The same span again: nothing to report.
          context.with(trace.setSpan(context.active(), b), () => {});
          b.end();
        });
        a.end();
      });
      // A context without a span, or with an invalid one, enters nothing.
      context.with(trace.setSpan(context.active(), trace.wrapSpanContext({
        traceId: '0'.repeat(32), spanId: '0'.repeat(16), traceFlags: 0,
      })), () => {});
    });
    assert.deepStrictEqual(rec.calls, ['enter A', 'exit', 'enter B', 'exit', 'enter A', 'exit']);
    assert.strictEqual(manager.enteredSpanContext, null);
  });

  await t.test('an exception leaves the enclosing span entered', async () => {
    const rec = recorder();
    const manager = new ProfilingContextManager({ profiling: rec.profiling });
    await withTrackingManager(manager, () => {
      tracer.startActiveSpan('outer', (outer) => {
        assert.throws(() => tracer.startActiveSpan('thrower', () => { throw new Error('x'); }), /x/);
        assert.strictEqual(manager.enteredSpanContext.spanId, outer.spanContext().spanId);
        outer.end();
      });
    });
    assert.strictEqual(rec.calls.filter((c) => c === 'exit').length, 3);
    assert.strictEqual(manager.enteredSpanContext, null);
  });

  await t.test('async continuations re-enter their span and leave the slot empty between callbacks', async () => {
    const rec = recorder();
    const manager = new ProfilingContextManager({ profiling: rec.profiling });
    const seen = [];
    const look = (what) => seen.push([what, manager.enteredSpanContext && manager.enteredSpanContext.spanId]);
    let ids;
    await withTrackingManager(manager, async () => {
      const untraced = new Promise((resolve) => setImmediate(() => { look('immediate'); resolve(); }));
      const run = (name) => tracer.startActiveSpan(name, async (span) => {
        rec.name(span);
        look(name);
        await sleep(2);
        look(name);
        await null;
        look(name);
        await new Promise((resolve) => process.nextTick(resolve));
        look(name);
        span.end();
        return span.spanContext().spanId;
      });
      ids = await Promise.all([run('C'), run('D')]);
      await untraced;
      look('after');
    });
    const expected = { C: ids[0], D: ids[1], immediate: null, after: null };
    for (const [what, spanId] of seen) assert.strictEqual(spanId, expected[what], `${what} saw ${spanId}`);
    assert.strictEqual(seen.filter(([w]) => w === 'C').length, 4);
    // Every enter is closed by an exit.
    assert.strictEqual(rec.calls.filter((c) => c === 'exit').length, rec.calls.length / 2);
    assert.strictEqual(manager.enteredSpanContext, null);
  });

  await t.test('attach() enters its span until the token is disposed', async () => {
    const rec = recorder();
    const manager = new ProfilingContextManager({ profiling: rec.profiling });
    await withTrackingManager(manager, () => {
      const span = tracer.startSpan('attached');
      rec.name(span);
      const token = manager.attach(trace.setSpan(ROOT_CONTEXT, span));
      assert.strictEqual(manager.enteredSpanContext.spanId, span.spanContext().spanId);
      token.dispose();
      token.dispose(); // a second dispose changes nothing
      assert.strictEqual(manager.enteredSpanContext, null);
      // A frozen context takes no cache entry of its own and still works.
      manager.with(Object.freeze(trace.setSpan(ROOT_CONTEXT, span)), () => {
        assert.strictEqual(manager.enteredSpanContext.spanId, span.spanContext().spanId);
      });
      span.end();
    });
    assert.deepStrictEqual(rec.calls, ['enter attached', 'exit', 'enter attached', 'exit']);
  });
});

test('the manager tracks spans only while a CPU profiler runs', async (t) => {
  await t.test('starts and stops of profilers inside a span', async () => {
    const rec = recorder();
    const manager = new ProfilingContextManager({ profiling: rec.profiling });
    await withManager(manager.enable(), async () => { // enabled twice: still one subscription
      assert.strictEqual(manager.tracking, false);
      await tracer.startActiveSpan('A', async (a) => {
        rec.name(a);
        await null;
        assert.deepStrictEqual(rec.calls, [], 'no profiler: nothing reported');
        const first = startProfiler();
        assert.strictEqual(manager.tracking, true);
        assert.deepStrictEqual(rec.calls, ['enter A'], 'the active span is entered when profiling starts');
        const second = startProfiler();
        assert.deepStrictEqual(rec.calls, ['enter A', 'exit', 'enter A'], 'and again for a profiler that joins');
        rec.clear();
        profiling.stop(second);
        assert.deepStrictEqual(rec.calls, [], 'one profiler still runs');
        profiling.stop(first);
        assert.deepStrictEqual(rec.calls, ['exit']);
        assert.strictEqual(manager.tracking, false);
        tracer.startActiveSpan('B', (b) => { b.end(); });
        await sleep(1);
        assert.deepStrictEqual(rec.calls, ['exit'], 'nothing reported after the last stop');
        a.end();
      });
    });
  });

  await t.test('a run stopped through the pprof functions ends tracking too', async () => {
    const manager = new ProfilingContextManager({ profiling: recorder().profiling });
    await withManager(manager.enable(), async () => {
      assert.strictEqual(manager.tracking, false);
      assert.ok(pprof.stopCpu(startProfiler()) instanceof Buffer);
      assert.strictEqual(manager.tracking, false);
      const id = startProfiler();
      assert.strictEqual(manager.tracking, true);
      const stopped = pprof.stopCpuAsync(id);
      assert.strictEqual(manager.tracking, false, 'the run stops before the promise is returned');
      assert.ok((await stopped) instanceof Buffer);
    });
  });

  await t.test('disabled inside a span: the span is exited and not entered again', async () => {
    const rec = recorder();
    const manager = new ProfilingContextManager({ profiling: rec.profiling });
    await withTrackingManager(manager, async () => {
      await tracer.startActiveSpan('A', async (a) => {
        rec.name(a);
        tracer.startActiveSpan('B', (b) => {
          rec.name(b);
          manager.disable();
          b.end();
        });
        assert.strictEqual(manager.enteredSpanContext, null);
        await sleep(1);
        a.end();
      });
    });
    assert.deepStrictEqual(rec.calls, ['enter A', 'exit', 'enter B', 'exit']);
  });

  await t.test('stopped and started again inside with(): the enclosing span is entered when it returns', async () => {
    const rec = recorder();
    const manager = new ProfilingContextManager({ profiling: rec.profiling });
    let id = startProfiler();
    await withManager(manager, () => {
      tracer.startActiveSpan('A', (a) => {
        rec.name(a);
        tracer.startActiveSpan('B', (b) => {
          rec.name(b);
          profiling.stop(id);
          id = startProfiler();
          b.end();
        });
        assert.strictEqual(manager.enteredSpanContext.spanId, a.spanContext().spanId);
        a.end();
      });
    });
    profiling.stop(id);
    assert.deepStrictEqual(rec.calls, ['enter A', 'exit', 'enter B', 'exit', 'enter B', 'exit', 'enter A', 'exit']);
  });

  await t.test('a profiler started inside with() leaves nothing entered once it returns', async () => {
    const rec = recorder();
    const manager = new ProfilingContextManager({ profiling: rec.profiling });
    let id;
    await withManager(manager, () => {
      tracer.startActiveSpan('A', (a) => {
        rec.name(a);
        id = startProfiler();
        a.end();
      });
      assert.strictEqual(manager.enteredSpanContext, null);
    });
    profiling.stop(id);
    assert.deepStrictEqual(rec.calls, ['enter A', 'exit']);
  });
});

test('contexts that hold no usable span enter nothing and never throw, in with() or across hops', async () => {
  const badSpan = (sc) => trace.setSpanContext(ROOT_CONTEXT, sc);
  const cases = {
    'empty object': {},
    'null': null,
    'number': 42,
    'getValue throws': { getValue() { throw new Error('getValue'); } },
    'a proxy that throws on every read': new Proxy({}, {
      get() { throw new Error('get'); }, isExtensible() { throw new Error('isExtensible'); },
    }),
    'all-zero ids': badSpan({ traceId: '0'.repeat(32), spanId: '0'.repeat(16), traceFlags: 1 }),
    'short ids': badSpan({ traceId: 'abc', spanId: 'def', traceFlags: 1 }),
    'ids that are not strings': badSpan({ traceId: { toString() { throw new Error('id'); } }, spanId: 7, traceFlags: 1 }),
  };
  const rec = recorder();
  const manager = new ProfilingContextManager({ profiling: rec.profiling });
  await withTrackingManager(manager, async () => {
    for (const [name, ctx] of Object.entries(cases)) {
      const seen = await manager.with(ctx, () => {
        const inside = manager.enteredSpanContext;
        return new Promise((resolve) => setImmediate(() => resolve([inside, manager.enteredSpanContext])));
      });
      assert.deepStrictEqual(seen, [null, null], name);
    }
  });
  assert.deepStrictEqual(rec.calls, []);
});

test('a profiling option whose calls throw costs a warning, not the application\'s callbacks or the process', async () => {
  const warnings = [];
  const onWarning = (w) => warnings.push(w.message);
  process.on('warning', onWarning);
  const calls = [];
  const throwing = {
    enterContext(ctx, traceId, spanId) { calls.push(spanId); throw new Error('enter'); },
    exitContext() { calls.push(null); throw new Error('exit'); },
  };
  const manager = new ProfilingContextManager({ profiling: throwing });
  try {
    await withTrackingManager(manager, async () => {
      const result = await tracer.startActiveSpan('A', async (a) => {
        // Each hop switches inside async hooks, where a throw would end the process.
        await sleep(1);
        await new Promise((resolve) => setImmediate(resolve));
        a.end();
        return 'done';
      });
      assert.strictEqual(result, 'done');
    });
    await sleep(1);
  } finally {
    process.off('warning', onWarning);
  }
  assert.ok(calls.length >= 4, `the receiver was called on every switch (${calls.length})`);
  assert.strictEqual(warnings.filter((m) => m.includes('span switch threw')).length, 1);
});

test('a missing OpenTelemetry package is named in the error', () => {
  const hide = path.join(__dirname, 'fixtures', 'hide-module.js');
  for (const missing of ['@opentelemetry/api', '@opentelemetry/context-async-hooks']) {
    const run = childProcess.spawnSync(process.execPath, ['-r', hide, '-e', "require('spanprof/otel')"], {
      cwd: path.join(__dirname, '..'), encoding: 'utf8', env: { ...process.env, SPANPROF_HIDE_MODULE: missing },
    });
    assert.notStrictEqual(run.status, 0);
    assert.match(run.stderr, new RegExp(`spanprof/otel needs the package ${missing}; install it`));
  }
});

// Busy functions with names of their own; the profile tells them apart by name.
// `variant` keeps the sources of two tests' functions apart, so that the
// engine compiles each test's anew instead of reusing (and inlining) the
// other's.
function makeBusy(name, variant = '') {
  // eslint-disable-next-line no-new-func
  return new Function(`return function ${name}(ms) { // ${variant}
    let x = 0;
    const end = Date.now() + ms;
    while (Date.now() < end) for (let i = 0; i < 1000; i++) x += Math.sqrt(i + x) % 7;
    return x;
  };`)();
}

// On the frames route a sample takes its span from its own signal, and the
// engine also takes samples without one (at a profile's start, and while it
// optimizes a function it has just compiled, as every round's functions
// here are): those stay untagged, and never carry another span.
for (const route of ['hooks', 'frames']) test(`CPU samples inside spans carry those spans ids (route ${route})`, async (t) => {
  const { profiling } = require('../');
  const busy = {};
  const owner = {}; // busy function name -> span, or null for untraced work
  const def = (name, span) => { busy[name] = makeBusy(name, route); owner[name] = span; return busy[name]; };

  const scenario = async () => {
    // Nested synchronous spans.
    tracer.startActiveSpan('sync-outer', (outer) => {
      def('syncOuterBefore', outer)(30);
      tracer.startActiveSpan('sync-inner', (inner) => {
        def('syncInner', inner)(30);
        inner.end();
      });
      def('syncOuterAfter', outer)(30);
      outer.end();
    });
    // Untraced work in between, from timers the test sets up outside any span.
    const untraced = def('untracedWork', null);
    const background = (async () => {
      for (let i = 0; i < 6; i++) { await sleep(3); untraced(8); }
    })();
    // Concurrent async spans that continue across awaits, one with an async child.
    await Promise.all([1, 2, 3].map((n) => tracer.startActiveSpan(`async-${n}`, async (span) => {
      const work = def(`asyncWork${n}`, span);
      for (let i = 0; i < 4; i++) {
        work(10);
        await sleep(1 + n);
      }
      if (n === 2) {
        await tracer.startActiveSpan('async-child', async (child) => {
          const childWork = def('asyncChild', child);
          childWork(15);
          await sleep(2);
          childWork(15);
          child.end();
        });
        def('asyncAfterChild', span)(15);
      }
      span.end();
    })));
    await background;
  };

  const perFunction = {};
  let counted = 0;
  let correct = 0;
  let otherSpan = 0;
  let routeTaken = null;
  // Tallies one run: each sample by the innermost busy function on its
  // stack, against the span that function ran in during that run.
  const tally = (result) => {
    for (const sample of result.stacktraces) {
      const frame = sample.stacktrace.find((f) => Object.prototype.hasOwnProperty.call(owner, f[1]));
      if (!frame) continue;
      const span = owner[frame[1]];
      const ok = span === null
        ? sample.spanId === undefined && sample.traceId === undefined
        : sample.spanId !== undefined &&
          sample.spanId.toString('hex') === span.spanContext().spanId &&
          sample.traceId.toString('hex') === span.spanContext().traceId;
      const entry = perFunction[frame[1]] || (perFunction[frame[1]] = { samples: 0, correct: 0 });
      entry.samples++;
      counted++;
      if (ok) { entry.correct++; correct++; }
      else if (sample.spanId !== undefined) otherSpan++;
    }
  };
  const enough = () => Object.keys(owner).every((name) => perFunction[name] && perFunction[name].samples >= 3);

  // On a slow or loaded machine (a sanitizer build, say) one round may leave
  // a short function with too few samples to judge, so rounds are repeated,
  // each in a run of its own, until every function has some.
  const id = profiling.start({ name: 'otel', samplingIntervalMicroseconds: 1000 });
  try {
    for (let round = 0; round < 6 && !(round > 0 && enough()); round++) {
      const manager = new ProfilingContextManager({ route });
      routeTaken = manager.route;
      await withManager(manager, scenario);
      const result = profiling.collect(id);
      assert.ok(result, 'the run produced a profile');
      tally(result);
    }
  } finally {
    profiling.stop(id);
  }
  const share = counted === 0 ? 0 : correct / counted;
  t.diagnostic(`correctly tagged: ${correct}/${counted} = ${(share * 100).toFixed(1)}%`);
  for (const [name, e] of Object.entries(perFunction)) t.diagnostic(`  ${name}: ${e.correct}/${e.samples}`);

  for (const name of Object.keys(owner)) {
    assert.ok(perFunction[name] && perFunction[name].samples >= 3, `samples in ${name}: ${JSON.stringify(perFunction[name])}`);
  }
  assert.strictEqual(otherSpan, 0, 'samples with another span, or untraced ones with one');
  if (routeTaken === 'hooks') assert.ok(share >= 0.95, `share of correctly tagged samples ${share}`);
  else for (const [name, e] of Object.entries(perFunction)) assert.ok(e.correct > 0, `${name}: ${JSON.stringify(e)}`);
});

// (The spinner is compiled anew at every call: on the frames route, the
// samples the engine takes while it optimizes one carry no span.)
test('spans stay tagged when the add-on refuses the handles the manager kept', async () => {
  const manager = new ProfilingContextManager();
  const untaggedAllowed = manager.route === 'frames';
  // A spinner compiled anew at every call, which no caller can inline.
  const { spin } = require('./fixtures/profiling-work');
  // The samples of the spinner in one run, by the span id they carry.
  const spansOf = (result) => result.stacktraces
    .filter((s) => s.stacktrace.some((f) => f[1] === 'spinInA'))
    .map((s) => (s.spanId ? s.spanId.toString('hex') : 'none'));
  const span = tracer.startSpan('kept');
  const kept = trace.setSpan(ROOT_CONTEXT, span);
  const expected = span.spanContext().spanId;
  // Work in the kept span after `before`; on a loaded machine, again and
  // longer until the run has a few samples of it.
  let id = startProfiler();
  const samplesAfter = (before) => {
    before();
    let samples = [];
    for (let attempt = 0; attempt < 6 && samples.length < 3; attempt++) {
      context.with(kept, () => spin.spinInA(20 * (attempt + 1)));
      samples = samples.concat(spansOf(profiling.collect(id)));
    }
    return samples;
  };
  const runs = [];
  await withManager(manager, async () => {
    runs.push(samplesAfter(() => {}));
    // A new run after every profiler stopped: every handle made before is refused.
    runs.push(samplesAfter(() => {
      profiling.stop(id);
      id = startProfiler();
    }));
    // Far more spans than the add-on keeps handles for: the kept span's is reclaimed.
    runs.push(samplesAfter(() => {
      for (let i = 0; i < 40000; i++) context.with(trace.setSpan(ROOT_CONTEXT, tracer.startSpan('brief')), () => {});
    }));
  });
  profiling.stop(id);
  span.end();
  for (const samples of runs) {
    assert.ok(samples.length >= 3, `${samples.length} samples`);
    const own = samples.filter((s) => s === expected).length;
    const none = samples.filter((s) => s === 'none').length;
    if (untaggedAllowed) assert.ok(own + none === samples.length && own >= none, samples.join(' '));
    else assert.ok(own === samples.length, samples.join(' '));
  }
});
