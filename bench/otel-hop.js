'use strict';
// Cost of one `await` inside a span under each context manager, in one
// process, the managers taking turns so that drift falls on all of them:
//   stock        AsyncLocalStorageContextManager
//   idle         spanprof/otel, no profiler running
//   tracking     spanprof/otel with a CPU profiler running
//   frames       the same on the 'frames' route (the hooks below Node.js 24)
//   capture      tracking on the hooks route with per-sample span capture
// Figures only, never asserted.
//
//   node bench/otel-hop.js [--awaits N] [--rounds N] [--manager PATH]
// (--manager adds another manager module exporting ProfilingContextManager.)

const { context } = require('@opentelemetry/api');
const { AsyncLocalStorageContextManager } = require('@opentelemetry/context-async-hooks');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { profiling } = require('..');
const { ProfilingContextManager } = require('../otel');

const args = { awaits: 200000, rounds: 7, manager: null };
for (let i = 2; i < process.argv.length; i++) {
  if (process.argv[i] === '--awaits') args.awaits = Number(process.argv[++i]);
  else if (process.argv[i] === '--rounds') args.rounds = Number(process.argv[++i]);
  else if (process.argv[i] === '--manager') args.manager = process.argv[++i];
  else throw new Error(`unknown argument ${process.argv[i]}`);
}

const tracer = new BasicTracerProvider().getTracer('hop');
const variants = {
  stock: { make: () => new AsyncLocalStorageContextManager(), profile: false },
  idle: { make: () => new ProfilingContextManager(), profile: false },
  tracking: { make: () => new ProfilingContextManager(), profile: true },
  frames: { make: () => new ProfilingContextManager({ route: 'frames' }), profile: true },
  capture: { make: () => new ProfilingContextManager({ spanCapture: true }), profile: true },
};
if (args.manager) {
  const Other = require(require('path').resolve(args.manager)).ProfilingContextManager;
  variants.other = { make: () => new Other(), profile: true };
}

async function hops(n) {
  for (let i = 0; i < n; i++) await null;
}

async function measure(variant) {
  const manager = variant.make();
  context.setGlobalContextManager(manager.enable());
  const id = variant.profile ? profiling.start({ name: 'hop', samplingIntervalMicroseconds: 1000 }) : null;
  try {
    return await tracer.startActiveSpan('hop', async (span) => {
      await hops(1000);
      const t0 = process.hrtime.bigint();
      await hops(args.awaits);
      const ns = Number(process.hrtime.bigint() - t0) / args.awaits;
      span.end();
      return ns;
    });
  } finally {
    if (id !== null) profiling.stop(id);
    manager.disable();
    context.disable();
  }
}

async function main() {
  const results = Object.fromEntries(Object.keys(variants).map((k) => [k, []]));
  for (let r = 0; r < args.rounds; r++) {
    for (const [name, v] of Object.entries(variants)) results[name].push(await measure(v));
  }
  console.log(`Node ${process.version}: ns per await inside a span (median of ${args.rounds} rounds of ${args.awaits})`);
  for (const [name, xs] of Object.entries(results)) {
    const s = [...xs].sort((a, b) => a - b);
    console.log(`  ${name.padEnd(10)} ${s[s.length >> 1].toFixed(0).padStart(6)}`);
  }
}

main();
