'use strict';
// Cost of following the running span, per `await` inside a span, per
// setImmediate hop inside a span and per request, for the frame route (Node.js 24 and later) against stock
// AsyncLocalStorage, empty async hooks and the hook-based example manager.
// Variants are interleaved round by round and medians printed. Figures
// only: nothing here is asserted.
//
//   node bench/frames.js [rounds]
const fs = require('node:fs');
const asyncHooks = require('node:async_hooks');
const { context } = require('@opentelemetry/api');
const { AsyncLocalStorageContextManager } = require('@opentelemetry/context-async-hooks');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { profiling } = require('..');
const { createFrameRoute } = require('../otel/frames_route');
const { ProfilingContextManager } = require('../examples/otel-context-manager');
const { FrameContextManager } = require('../test/fixtures/frame-manager');

const rounds = Number(process.argv[2] || 9);
const AWAITS = 50000;
const REQUESTS = 960;
const HOPS = 5000;
const tracer = new BasicTracerProvider().getTracer('bench');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const cpuMicros = () => { const u = process.cpuUsage(); return u.user + u.system; };

function profiled(makeManager) {
  return () => {
    const manager = makeManager();
    const id = profiling.start({ name: 'bench', samplingIntervalMicroseconds: 1000 });
    return { manager, done() { profiling.stop(id); } };
  };
}
const plain = (makeManager) => () => ({ manager: makeManager(), done() {} });

const variants = {
  'stock ALS': plain(() => new AsyncLocalStorageContextManager()),
  'stock ALS + empty async hooks': () => {
    const hook = asyncHooks.createHook({ init() {}, before() {}, after() {} }).enable();
    return { manager: new AsyncLocalStorageContextManager(), done() { hook.disable(); } };
  },
  'hook manager + profiler': profiled(() => new ProfilingContextManager()),
  'frame route, no profiler': plain(() => new FrameContextManager()),
  'frame route + profiler': profiled(() => new FrameContextManager()),
  'frame route unwrapped + prof': profiled(() => new FrameContextManager({ wrapCallbacks: false })),
};

async function awaits() {
  return tracer.startActiveSpan('loop', async (span) => {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < AWAITS; i++) await null;
    const ns = Number(process.hrtime.bigint() - t0) / AWAITS;
    span.end();
    return ns;
  });
}

async function immediates() {
  return tracer.startActiveSpan('loop', async (span) => {
    const t0 = process.hrtime.bigint();
    for (let i = 0; i < HOPS; i++) await new Promise((resolve) => setImmediate(resolve));
    const ns = Number(process.hrtime.bigint() - t0) / HOPS;
    span.end();
    return ns;
  });
}

// The hops of one traced request, without its busy work.
function request() {
  return tracer.startActiveSpan('req', async (span) => {
    await new Promise((r) => setImmediate(r));
    await tracer.startActiveSpan('child', async (child) => {
      await fs.promises.stat(__filename);
      child.end();
    });
    await new Promise((r) => setTimeout(r, 0));
    await null;
    span.end();
  });
}

async function requests() {
  const c0 = cpuMicros();
  for (let done = 0; done < REQUESTS; done += 48) {
    await Promise.all(Array.from({ length: 48 }, request));
  }
  return (cpuMicros() - c0) / REQUESTS;
}

async function main() {
  if (createFrameRoute(new asyncHooks.AsyncLocalStorage()) === null) {
    console.log(`${process.version}: AsyncLocalStorage keeps no async context frame here; nothing to compare`);
    return;
  }
  const results = Object.fromEntries(Object.keys(variants).map((k) => [k, { awaitNs: [], hopNs: [], requestUs: [] }]));
  for (let round = 0; round < rounds; round++) {
    for (const [name, setup] of Object.entries(variants)) {
      const v = setup();
      context.setGlobalContextManager(v.manager.enable());
      results[name].awaitNs.push(await awaits());
      results[name].hopNs.push(await immediates());
      results[name].requestUs.push(await requests());
      v.manager.disable();
      context.disable();
      v.done();
    }
  }
  console.log(`${process.version}, ${rounds} interleaved rounds, medians`);
  console.log('variant'.padEnd(32), 'ns per await'.padStart(14), 'ns per immediate'.padStart(18),
    'CPU us per request'.padStart(20));
  for (const [name, r] of Object.entries(results)) {
    console.log(name.padEnd(32), median(r.awaitNs).toFixed(0).padStart(14), median(r.hopNs).toFixed(0).padStart(18),
      median(r.requestUs).toFixed(1).padStart(20));
  }
}
main();
