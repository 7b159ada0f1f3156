'use strict';
// What one span activation costs: `context.with(ctx, fn)` through a context
// manager while a CPU profiler samples, in ns per call, against the stock
// manager and the peer time profiler's `runWithContext` (which needs its
// async-context-frame mode: Node.js 24 and later). Figures only.
//
//   node bench/otel-activation.js [calls]
//
//   stock             the stock AsyncLocalStorage manager, no profiler
//   stock, profiled   the same while spanprof's CPU profiler samples
//   ours, same        spanprof/otel on its default route, one context
//                     entered again and again (its holder is kept)
//   ours, new         the same, a new context (and span) per activation,
//                     as startActiveSpan makes: a holder and a handle each
//   peer run          the peer's runWithContext(labels, fn) alone
//   peer with         the stock manager's with() plus runWithContext inside,
//                     as a manager wired to the peer does it
const { context, trace, ROOT_CONTEXT } = require('@opentelemetry/api');
const { AsyncLocalStorageContextManager } = require('@opentelemetry/context-async-hooks');
const os = require('os');
const path = require('path');

const calls = Number(process.argv[2] || 200000);
// One configuration alone, by name (for instruction counts under callgrind).
const only = process.argv[3];
const traceId = '0af7651916cd43dd8448eb211c80319c';
const spanIds = Array.from({ length: 1024 }, (_, i) => (i + 1).toString(16).padStart(16, '0'));
const spanContexts = spanIds.map((spanId) => trace.wrapSpanContext({ traceId, spanId, traceFlags: 1 }));
const fn = () => 1;

function time(name, body) {
  if (only !== undefined && only !== name) return;
  for (let i = 0; i < calls / 10; i++) body(i);
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < calls; i++) body(i);
  const ns = Number(process.hrtime.bigint() - t0) / calls;
  console.log(`${name.padEnd(16)} ${ns.toFixed(1).padStart(7)} ns`);
}

function install(manager) {
  context.disable();
  context.setGlobalContextManager(manager.enable());
  return manager;
}

const same = trace.setSpan(ROOT_CONTEXT, trace.wrapSpanContext({ traceId, spanId: 'abcdef0123456789', traceFlags: 1 }));

install(new AsyncLocalStorageContextManager());
time('stock', () => context.with(same, fn));

const { profiling } = require('..');
const { ProfilingContextManager } = require('spanprof/otel');
const id = profiling.start({ name: 'activation', samplingIntervalMicroseconds: 1000 });
time('stock, profiled', () => context.with(same, fn));
const ours = install(new ProfilingContextManager());
console.log(`(route ${ours.route})`);
time('ours, same', () => context.with(same, fn));
time('ours, new', (i) => context.with(trace.setSpan(ROOT_CONTEXT, spanContexts[i & 1023]), fn));
ours.disable();
profiling.stop(id);

let peer;
try {
  peer = require(path.join(os.homedir(), '.cache', 'spanprof', 'peers', 'node_modules', '@datadog', 'pprof'));
} catch {
  console.log('peer not installed (bench/otel.js installs it)');
}
const frames = Number(process.versions.node.split('.')[0]) >= 24;
if (peer && frames) {
  peer.time.start({ intervalMicros: 1000, withContexts: true, useCPED: true });
  const labels = { spanId: 'abcdef0123456789', traceId };
  time('peer run', () => peer.time.runWithContext(labels, fn));
  install(new AsyncLocalStorageContextManager());
  time('peer with', () => context.with(same, () => peer.time.runWithContext(labels, fn)));
  time('peer, new', (i) => context.with(trace.setSpan(ROOT_CONTEXT, spanContexts[i & 1023]),
    () => peer.time.runWithContext({ spanId: spanIds[i & 1023], traceId }, fn)));
  peer.time.stop();
}
