'use strict';
// The manager with per-sample span capture: a switch only writes the span's
// handle into the thread's slot, and each CPU sample takes the handle its
// own signal found there. Samples are never tagged with another span, nor
// untraced ones with any; on the main thread and in workers at once; across
// a restart of the profiler.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const canCapture = process.platform !== 'win32';
const SPIN_PATH = path.join(__dirname, 'fixtures', 'profiling-work.js');

// Runs in this thread or in a worker: spins in two spans and outside any,
// in two runs of the profiler (stopped and started again in between), and
// tallies each spinner's samples by the span they carry.
function scenario() {
  const { context, trace, ROOT_CONTEXT } = require('@opentelemetry/api');
  const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
  const { ProfilingContextManager } = require('spanprof/otel');
  const { profiling } = require('spanprof');
  const { spin } = require(SPIN_PATH);
  const tracer = new BasicTracerProvider().getTracer('capture');
  const manager = new ProfilingContextManager({ spanCapture: true });
  context.setGlobalContextManager(manager.enable());
  const a = tracer.startSpan('a');
  const b = tracer.startSpan('b');
  const names = { [a.spanContext().spanId]: 'a', [b.spanContext().spanId]: 'b' };
  const tally = {};
  const count = (result) => {
    for (const s of result.stacktraces) {
      const f = s.stacktrace.find((fr) => /^spin(InA|InB|Outside)$/.test(fr[1]));
      if (!f) continue;
      const tag = s.spanId === undefined ? 'none' : names[s.spanId.toString('hex')] || 'other';
      const key = `${f[1]} ${tag}`;
      tally[key] = (tally[key] || 0) + 1;
    }
  };
  for (let run = 0; run < 2; run++) {
    const id = profiling.start({ name: `capture-${run}`, samplingIntervalMicroseconds: 1000 });
    for (let i = 0; i < 20; i++) {
      context.with(trace.setSpan(ROOT_CONTEXT, a), () => spin.spinInA(4));
      context.with(trace.setSpan(ROOT_CONTEXT, b), () => spin.spinInB(4));
      spin.spinOutside(4);
    }
    count(profiling.collect(id));
    profiling.stop(id);
  }
  manager.disable();
  context.disable();
  return tally;
}

function check(tally, where) {
  const get = (k) => tally[k] || 0;
  for (const [fn, span] of [['spinInA', 'a'], ['spinInB', 'b']]) {
    const all = Object.keys(tally).filter((k) => k.startsWith(`${fn} `)).reduce((n, k) => n + tally[k], 0);
    assert.ok(all >= 10, `${where}: ${all} samples in ${fn}`);
    // Samples the engine takes without a signal go untagged (it takes one
    // when it optimizes a fresh spinner's loop, about one per spinner here);
    // none may carry the other span.
    assert.strictEqual(all - get(`${fn} ${span}`) - get(`${fn} none`), 0, `${where}: ${JSON.stringify(tally)}`);
    assert.ok(get(`${fn} ${span}`) >= 0.6 * all, `${where}: ${JSON.stringify(tally)}`);
  }
  const outside = Object.keys(tally).filter((k) => k.startsWith('spinOutside ')).reduce((n, k) => n + tally[k], 0);
  assert.ok(outside >= 10 && get('spinOutside none') === outside, `${where}: ${JSON.stringify(tally)}`);
}

const source = `const SPIN_PATH = ${JSON.stringify(SPIN_PATH)};
${scenario.toString()}`;

test('captured spans tag the samples of their own signal, on the main thread and in workers at once', { skip: !canCapture }, async () => {
  const workers = [0, 1].map(() => new Promise((resolve, reject) => {
    const w = new Worker(`${source}\nrequire('worker_threads').parentPort.postMessage(scenario());`, { eval: true });
    w.once('message', resolve);
    w.once('error', reject);
  }));
  check(scenario(), 'main thread');
  (await Promise.all(workers)).forEach((tally, k) => check(tally, `worker ${k}`));
});

test('a profiler that keeps only filtered traces keeps only their captured samples', { skip: !canCapture }, () => {
  const { context, trace, ROOT_CONTEXT } = require('@opentelemetry/api');
  const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
  const { ProfilingContextManager } = require('spanprof/otel');
  const { profiling } = require('spanprof');
  const { spin } = require(SPIN_PATH);
  const tracer = new BasicTracerProvider().getTracer('capture-filter');
  const manager = new ProfilingContextManager({ spanCapture: true });
  context.setGlobalContextManager(manager.enable());
  const kept = tracer.startSpan('kept');
  const left = tracer.startSpan('left');
  const id = profiling.start({ name: 'capture-filter', samplingIntervalMicroseconds: 1000, onlyFilteredStacktraces: true });
  profiling.addTraceIdFilter(id, kept.spanContext().traceId);
  try {
    for (let i = 0; i < 20; i++) {
      context.with(trace.setSpan(ROOT_CONTEXT, kept), () => spin.spinInA(3));
      context.with(trace.setSpan(ROOT_CONTEXT, left), () => spin.spinInB(3));
      spin.spinOutside(3);
    }
    const samples = profiling.collect(id).stacktraces;
    const names = samples.map((s) => s.stacktrace.find((f) => /^spin(InA|InB|Outside)$/.test(f[1]))).filter(Boolean).map((f) => f[1]);
    assert.ok(names.filter((n) => n === 'spinInA').length >= 10, names.join(' '));
    assert.deepStrictEqual([...new Set(names)], ['spinInA']);
    assert.ok(samples.every((s) => s.spanId && s.spanId.toString('hex') === kept.spanContext().spanId));
  } finally {
    profiling.stop(id);
    manager.disable();
    context.disable();
  }
});
