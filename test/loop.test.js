'use strict';
// loop.start, loop.collect and loop.stop: slow iterations with the spans
// that ran in them, fed by every span switch path. Busy waits give lower
// bounds only: the machine is shared, so no upper bound on a time is tested.
const test = require('node:test');
const assert = require('node:assert');
const { setTimeout: sleep, setImmediate: nextIteration } = require('timers/promises');
const { context, trace } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { loop, profiling, tracing } = require('../');
const { ProfilingContextManager } = require('spanprof/otel');

const MS = 1e6;
const TRACE = '0AF7651916CD43DD8448EB211C80319C'; // upper case in, lower case out
const trace1 = TRACE.toLowerCase();
const spanA = '00f067aa0ba902b7';
const spanB = '53995c3f42cd8ad8';
const spanC = 'b7ad6b7169203331';

function busy(ms) {
  const end = performance.now() + ms;
  while (performance.now() < end);
}

// Watches while `scenario` runs (from a timer, so it starts an iteration of
// its own) and until the loop has gone round twice after it.
async function watch(thresholdMs, scenario) {
  assert.strictEqual(loop.start({ thresholdMs }), true);
  try {
    loop.collect();
    await sleep(1);
    await scenario();
    await nextIteration();
    await nextIteration();
    return loop.collect();
  } finally {
    assert.strictEqual(loop.stop(), true);
  }
}

const withSpan = (blocks, spanId) => blocks.filter((b) => b.spans.some((s) => s.spanId === spanId));
const activeOf = (block, spanId) => block.spans.find((s) => s.spanId === spanId).activeNs;

function assertConsistent(blocks) {
  for (const b of blocks) {
    assert.match(b.startNs, /^\d+$/);
    const listed = b.spans.reduce((sum, s) => sum + s.activeNs, 0);
    assert.strictEqual(listed + b.otherSpansNs + b.untracedNs, b.durationNs, JSON.stringify(b));
    for (let i = 1; i < b.spans.length; i++) assert.ok(b.spans[i - 1].activeNs >= b.spans[i].activeNs);
    for (const s of b.spans) {
      assert.match(s.traceId, /^[0-9a-f]{32}$/);
      assert.match(s.spanId, /^[0-9a-f]{16}$/);
    }
  }
}

test('collect before any start gives no blocks; so does a stop', () => {
  const blocks = loop.collect();
  assert.deepStrictEqual([...blocks], []);
  assert.strictEqual(blocks.droppedBlocks, 0);
  assert.strictEqual(loop.stop(), false);
});

test('bad options throw a TypeError and start nothing', () => {
  for (const options of [null, 5, 'x', { thresholdMs: -1 }, { thresholdMs: NaN }, { thresholdMs: Infinity },
    { thresholdMs: '50' }, { thresholdMs: 1e12 }, { thresholdMs: null }]) {
    assert.throws(() => loop.start(options), TypeError, JSON.stringify(options));
    assert.strictEqual(tracing.spanRecorders(), 0);
  }
});

const ctx = {};
const ctx2 = {};

// Each case: the threshold, the work done in one timer callback, and what the
// block holding it must show.
const cases = [
  {
    name: 'one span blocking one iteration',
    thresholdMs: 40,
    work() {
      profiling.enterContext(ctx, TRACE, spanA);
      busy(60);
      profiling.exitContext(ctx);
    },
    check(blocks) {
      const mine = withSpan(blocks, spanA);
      assert.strictEqual(mine.length, 1);
      assert.deepStrictEqual(Object.keys(mine[0]), ['startNs', 'durationNs', 'untracedNs', 'spans', 'otherSpansNs', 'otherSpans']);
      assert.strictEqual(mine[0].spans[0].traceId, trace1);
      assert.ok(activeOf(mine[0], spanA) >= 60 * MS);
      assert.ok(mine[0].durationNs >= 60 * MS);
    },
  },
  {
    name: 'several spans in one iteration each get their share',
    thresholdMs: 40,
    work() {
      tracing.switchContext(undefined, ctx, TRACE, spanA);
      busy(60);
      tracing.switchContext(ctx, ctx, TRACE, spanB);
      busy(15);
      tracing.switchContext(ctx, undefined);
    },
    check(blocks) {
      const [block] = withSpan(blocks, spanA);
      assert.ok(activeOf(block, spanA) >= 60 * MS);
      assert.ok(activeOf(block, spanB) >= 15 * MS);
      assert.deepStrictEqual(block.spans.map((s) => s.spanId), [spanA, spanB]);
    },
  },
  {
    name: 'a block with no span is all untraced',
    thresholdMs: 40,
    work() {
      busy(60);
    },
    check(blocks) {
      const slow = blocks.filter((b) => b.durationNs >= 60 * MS);
      assert.ok(slow.length >= 1);
      for (const b of slow) {
        assert.deepStrictEqual(b.spans, []);
        assert.strictEqual(b.untracedNs, b.durationNs);
      }
    },
  },
  {
    name: 'nested spans: the innermost gets their time',
    thresholdMs: 40,
    work() {
      profiling.enterContext(ctx, TRACE, spanA);
      busy(10);
      profiling.enterContext(ctx2, TRACE, spanB);
      busy(60);
      profiling.exitContext(ctx2);
      busy(10);
      profiling.exitContext(ctx);
    },
    check(blocks) {
      const [block] = withSpan(blocks, spanB);
      assert.strictEqual(block.spans[0].spanId, spanB);
      assert.ok(activeOf(block, spanB) >= 60 * MS);
      assert.ok(activeOf(block, spanA) >= 20 * MS);
      assert.ok(activeOf(block, spanA) <= block.durationNs - activeOf(block, spanB));
    },
  },
  {
    name: 'spans beyond the table, each entered many times, are counted once each',
    thresholdMs: 40,
    work() {
      const ids = Array.from({ length: 300 }, (_, i) => (i + 1).toString(16).padStart(16, '0'));
      for (let round = 0; round < 10; round++) {
        for (const id of ids) {
          profiling.enterContext(ctx, TRACE, id);
          busy(0.001);
          profiling.exitContext(ctx);
        }
      }
      busy(60);
    },
    check(blocks) {
      const [block] = blocks.filter((b) => b.spans.length === 16);
      assert.strictEqual(block.otherSpans, 300 - 16);
    },
  },
  {
    name: 'an iteration below the threshold keeps nothing',
    thresholdMs: 10000,
    work() {
      profiling.enterContext(ctx, TRACE, spanA);
      busy(30);
      profiling.exitContext(ctx);
    },
    check(blocks) {
      assert.deepStrictEqual([...blocks], []);
    },
  },
  {
    name: 'a threshold of 0 keeps every busy iteration',
    thresholdMs: 0,
    work() {
      profiling.enterContext(ctx, TRACE, spanA);
      busy(1);
      profiling.exitContext(ctx);
    },
    check(blocks) {
      assert.ok(blocks.length >= 3, `${blocks.length} blocks`);
      assert.strictEqual(withSpan(blocks, spanA).length, 1);
      for (let i = 1; i < blocks.length; i++) assert.ok(BigInt(blocks[i - 1].startNs) < BigInt(blocks[i].startNs));
    },
  },
];

for (const c of cases) {
  test(c.name, async () => {
    const blocks = await watch(c.thresholdMs, () => new Promise((resolve) => setTimeout(() => {
      c.work();
      resolve();
    }, 1)));
    assertConsistent(blocks);
    c.check(blocks);
  });
}

test('a block starts on the clock of the CPU samples\' timestamps', async () => {
  const id = profiling.start({ name: 'loop-clock', samplingIntervalMicroseconds: 1000 });
  try {
    let before, after;
    const blocks = await watch(40, async () => {
      await sleep(1);
      before = BigInt(Date.now()) * 1000000n;
      busy(60);
      after = BigInt(Date.now()) * 1000000n;
    });
    const { stacktraces } = profiling.collect(id);
    const block = blocks.find((b) => b.durationNs >= 60 * MS);
    const start = BigInt(block.startNs);
    // The block is the whole iteration, so it holds the work; on a loaded
    // machine the iteration may begin well before the work does. Within the
    // millisecond resolution of Date.now on both sides.
    const end = start + BigInt(block.durationNs);
    assert.ok(start <= before + 1000000n && end >= after - 1000000n,
      `[${start}, ${end}] does not hold the work [${before}, ${after}]`);
    const inside = stacktraces.filter((s) => BigInt(s.timestamp) >= start &&
      BigInt(s.timestamp) <= start + BigInt(block.durationNs));
    assert.ok(inside.length > 0);
  } finally {
    profiling.stop(id);
  }
});

test('start twice, stop twice, stop and start again', async () => {
  assert.strictEqual(loop.start({ thresholdMs: 20 }), true);
  assert.strictEqual(tracing.spanRecorders(), 1);
  assert.strictEqual(loop.start({ thresholdMs: 99999 }), false); // the first threshold stays
  assert.throws(() => loop.start({ thresholdMs: -5 }), TypeError); // checked even while watching
  profiling.enterContext(ctx, TRACE, spanC); // open at the stop: forgotten
  await sleep(1);
  busy(30);
  await nextIteration();
  assert.strictEqual(loop.stop(), true);
  assert.strictEqual(loop.stop(), false);
  assert.strictEqual(tracing.spanRecorders(), 0);
  busy(30); // not watched
  await nextIteration();
  const kept = loop.collect(); // what the stopped watch kept
  assert.ok(withSpan(kept, spanC).length >= 1);
  assert.deepStrictEqual([...loop.collect()], []);

  assert.strictEqual(loop.start({ thresholdMs: 20 }), true);
  await sleep(1);
  busy(30);
  profiling.exitContext(ctx); // its enter came before this start
  await nextIteration();
  await nextIteration();
  const again = loop.collect();
  assert.ok(again.some((b) => b.durationNs >= 30 * MS));
  assert.strictEqual(withSpan(again, spanC).length, 0);
  assert.deepStrictEqual([...loop.collect()], []); // nothing new
  assert.strictEqual(loop.stop(), true);
});

// 'frames' follows natively on Node.js 24 and later and falls back to the
// hooks below; either way the watcher gets the switches.
for (const route of ['hooks', 'frames']) test(`the OpenTelemetry manager (${route} route) tracks spans for the watcher without a CPU profiler`, async () => {
  const tracer = new BasicTracerProvider().getTracer('loop-test');
  const manager = new ProfilingContextManager({ route });
  assert.ok(context.setGlobalContextManager(manager.enable()));
  try {
    assert.strictEqual(manager.tracking, false);
    let work, other;
    const blocks = await watch(40, async () => {
      assert.strictEqual(manager.tracking, true);
      assert.strictEqual(tracing.runningCpuProfilers(), 0);
      const done = tracer.startActiveSpan('work', async (span) => {
        work = span.spanContext();
        busy(50);
        await sleep(20); // other iterations run without it
        busy(50);
        span.end();
      });
      await sleep(5);
      other = tracer.startActiveSpan('other', (span) => {
        busy(45);
        span.end();
        return span.spanContext();
      });
      await done;
    });
    assert.strictEqual(manager.tracking, false);
    assertConsistent(blocks);
    const mine = withSpan(blocks, work.spanId);
    assert.strictEqual(mine.length, 2, JSON.stringify(blocks));
    for (const b of mine) {
      assert.strictEqual(b.spans[0].traceId, work.traceId);
      assert.ok(activeOf(b, work.spanId) >= 50 * MS);
    }
    const theirs = withSpan(blocks, other.spanId);
    assert.strictEqual(theirs.length, 1);
    assert.ok(!theirs[0].spans.some((s) => s.spanId === work.spanId));
  } finally {
    manager.disable();
    context.disable();
  }
});

test('a span already active when the watcher starts is reported to it', async () => {
  const tracer = new BasicTracerProvider().getTracer('loop-test');
  const manager = new ProfilingContextManager();
  assert.ok(context.setGlobalContextManager(manager.enable()));
  try {
    await tracer.startActiveSpan('early', async (span) => {
      assert.strictEqual(loop.start({ thresholdMs: 40 }), true);
      busy(50);
      await sleep(1);
      span.end();
    });
    await nextIteration();
    const blocks = loop.collect();
    assert.strictEqual(loop.stop(), true);
    assert.ok(blocks.some((b) => b.spans.length > 0 && b.spans[0].activeNs >= 50 * MS), JSON.stringify(blocks));
  } finally {
    manager.disable();
    context.disable();
  }
});

test('pprof samples taken inside a kept block carry loop_block_ms', async () => {
  const { pprof } = require('../');
  const { viewProfile } = require('./fixtures/pprof-view');
  const id = profiling.start({ name: 'loop-pprof', samplingIntervalMicroseconds: 1000 });
  try {
    pprof.collectCpu(id);
    const blocks = await watch(40, async () => {
      await sleep(1);
      busy(80);
      await sleep(20);
      busy(5);
    });
    const { profile } = pprof.collectCpu(id, { timestamps: true });
    const block = blocks.find((b) => b.durationNs >= 80 * MS);
    const ms = BigInt(Math.floor(block.durationNs / MS));
    const start = BigInt(block.startNs);
    const end = start + BigInt(block.durationNs);
    const samples = viewProfile(profile).samples;
    const labelled = samples.filter((s) => s.labels.loop_block_ms !== undefined);
    assert.ok(labelled.some((s) => s.labels.loop_block_ms === ms), `no sample labelled ${ms}`);
    // The label is given by time: samples well inside the block have it,
    // samples well outside every block do not. (Start and end are anchored
    // by different clock pairs, so a sample right at an edge may go either way.)
    const slack = 2000000n;
    for (const s of samples) {
      const t = s.labels.timestamp_ns;
      if (t > start + slack && t < end - slack) assert.strictEqual(s.labels.loop_block_ms, ms);
      const inAny = blocks.some((b) => t + slack >= BigInt(b.startNs) && t <= BigInt(b.startNs) + BigInt(b.durationNs) + slack);
      if (!inAny) assert.strictEqual(s.labels.loop_block_ms, undefined);
    }
  } finally {
    profiling.stop(id);
  }
});

test('recordLoopBlocks turns blocks into spans linked to the spans that ran', () => {
  const { InMemorySpanExporter, SimpleSpanProcessor } = require('@opentelemetry/sdk-trace-base');
  const { recordLoopBlocks } = require('spanprof/otel');
  const exporter = new InMemorySpanExporter();
  const tracer = new BasicTracerProvider({ spanProcessors: [new SimpleSpanProcessor(exporter)] }).getTracer('loop');
  const blocks = [{
    startNs: '1797845510420788830', durationNs: 230500000, untracedNs: 500000, otherSpans: 3,
    otherSpansNs: 30000000,
    spans: [{ traceId: trace1, spanId: spanA, activeNs: 150000000 }, { traceId: trace1, spanId: spanB, activeNs: 50000000 }],
  }];
  const [span] = recordLoopBlocks(tracer, blocks);
  const [done] = exporter.getFinishedSpans();
  assert.strictEqual(done, span);
  assert.strictEqual(done.name, 'event loop block');
  assert.deepStrictEqual(done.startTime, [1797845510, 420788830]);
  assert.deepStrictEqual(done.endTime, [1797845510, 651288830]);
  assert.notStrictEqual(done.spanContext().traceId, trace1); // a trace of its own
  assert.strictEqual(done.parentSpanContext, undefined);
  assert.deepStrictEqual(done.attributes, {
    'spanprof.loop.busy_ms': 230.5, 'spanprof.loop.untraced_ms': 0.5,
    'spanprof.loop.other_spans': 3, 'spanprof.loop.other_spans_ms': 30,
  });
  assert.deepStrictEqual(done.links.map((l) => [l.context.spanId, l.attributes['spanprof.loop.active_ms']]),
    [[spanA, 150], [spanB, 50]]);
  assert.deepStrictEqual(recordLoopBlocks(tracer, []), []);
});
