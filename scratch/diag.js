const { context, trace, ROOT_CONTEXT } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { ProfilingContextManager } = require('spanprof/otel');
const { profiling, tracing } = require('spanprof');
const { spin } = require('/work/wt-cped/test/fixtures/profiling-work.js');
const tracer = new BasicTracerProvider().getTracer('x');
const opts = process.argv[2] ? JSON.parse(process.argv[2]) : {};
const id = profiling.start({ name: 'd', samplingIntervalMicroseconds: 1000 });
const manager = new ProfilingContextManager(opts);
context.setGlobalContextManager(manager.enable());
const a = tracer.startSpan('a');
let inside;
for (let i = 0; i < 20; i++) context.with(trace.setSpan(ROOT_CONTEXT, a), () => { inside = tracing.readFrameSpan(); spin.spinInA(10); });
const r = profiling.collect(id);
const t = {};
for (const s of r.stacktraces) { if (!s.stacktrace.some((f) => f[1] === 'spinInA')) continue; const k = s.spanId ? s.spanId.toString('hex') === a.spanContext().spanId ? 'own' : 'other' : 'none'; t[k] = (t[k] || 0) + 1; }
console.log(manager._route && Object.keys(manager._route), 'inside', inside, t);
const s0 = r.stacktraces[0]; console.log(Object.keys(s0), r.stacktraces.length);
let prev = 0n; const rows = [];
for (const s of r.stacktraces) { const ts = BigInt(s.timestamp); const inA = s.stacktrace.some((f) => f[1] === 'spinInA'); rows.push(`${(ts - prev) / 1000n}us ${inA ? (s.spanId ? 'T' : 'U') : '-'} ${s.stacktrace[0][1]}`); prev = ts; }
console.log(rows.filter((x, i) => x.includes(' U ') || (rows[i + 1] || '').includes(' U ') || (rows[i - 1] || '').includes(' U ')).slice(0, 40).join('\n'));
