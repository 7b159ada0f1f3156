const { context, trace, ROOT_CONTEXT } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { ProfilingContextManager } = require('spanprof/otel');
const { profiling, tracing } = require('spanprof');
const tracer = new BasicTracerProvider().getTracer('x');
function work(ms) { let x = 0; const end = Date.now() + ms; while (Date.now() < end) for (let i = 0; i < 1000; i++) x += Math.sqrt(i + x) % 7; return x; }
function once(route) {
  const id = profiling.start({ name: 'otel', samplingIntervalMicroseconds: 1000 });
  let n = 0;
  for (let round = 0; round < 2; round++) {
    const m = new ProfilingContextManager({ route });
    context.setGlobalContextManager(m.enable());
    const a = tracer.startSpan('a');
    context.with(trace.setSpan(ROOT_CONTEXT, a), () => work(30));
    m.disable(); context.disable();
    const r = profiling.collect(id);
    n += r.stacktraces.length;
  }
  profiling.stop(id);
  console.log(route, n);
}
for (const r of process.argv.slice(2)) once(r);
