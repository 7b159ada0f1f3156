const { context, trace, ROOT_CONTEXT } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { ProfilingContextManager } = require('spanprof/otel');
const { profiling } = require('spanprof');
const tracer = new BasicTracerProvider().getTracer('x');
const opts = process.argv[2] ? JSON.parse(process.argv[2]) : {};
function sortNumbers(count) { const n = new Float64Array(count); for (let i = 0; i < count; i++) n[i] = Math.random(); return Array.from(n).sort((a, b) => a - b); }
const manager = new ProfilingContextManager(opts);
context.setGlobalContextManager(manager.enable());
const id = profiling.start({ name: 'd', samplingIntervalMicroseconds: 1000 });
const a = tracer.startSpan('a');
for (let i = 0; i < 300; i++) context.with(trace.setSpan(ROOT_CONTEXT, a), () => sortNumbers(6000));
const r = profiling.collect(id);
const t = {};
for (const s of r.stacktraces) { const k = `${s.stacktrace[0][1]} ${s.spanId ? 'T' : 'U'}`; t[k] = (t[k] || 0) + 1; }
console.log(t);
