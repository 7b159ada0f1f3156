'use strict';
// Wiring spanprof into OpenTelemetry: install the package's context manager
// as the global one, and CPU samples taken while a span runs carry its trace
// id and span id. The manager tracks spans only while a CPU profiler runs.
//
//   node examples/otel-context-manager.js

const { context } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { profiling } = require('spanprof');
const { ProfilingContextManager } = require('spanprof/otel');

context.setGlobalContextManager(new ProfilingContextManager().enable());
const tracer = new BasicTracerProvider().getTracer('example');

function work(ms) {
  const end = Date.now() + ms;
  let x = 0;
  while (Date.now() < end) x += Math.sqrt(x + 1);
  return x;
}

const id = profiling.start({ name: 'example', samplingIntervalMicroseconds: 1000 });
const handled = tracer.startActiveSpan('handle-request', async (span) => {
  work(20);
  await new Promise((resolve) => setTimeout(resolve, 5));
  work(20); // still inside the span after the hop
  span.end();
  return span.spanContext().spanId;
});
// Collected from untraced code: a span still entered when its run ends is
// left out of that run.
handled.then((spanId) => {
  const { stacktraces } = profiling.stop(id);
  const mine = stacktraces.filter((s) => s.spanId && s.spanId.toString('hex') === spanId);
  console.log(`${mine.length} of ${stacktraces.length} samples carry span ${spanId}`);
});
