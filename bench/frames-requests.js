'use strict';
// A loop of traced requests (the hops of one request without its busy work)
// under one context manager, for counting what a manager costs per request
// with a stable measure: instructions, from two lengths of the loop.
//
//   for m in stock hooks frames frames-unwrapped; do
//     a=$(perf stat -x, -e instructions:u node bench/frames-requests.js $m 480 2>&1 >/dev/null | cut -d, -f1)
//     b=$(perf stat -x, -e instructions:u node bench/frames-requests.js $m 20160 2>&1 >/dev/null | cut -d, -f1)
//     echo "$m $(( (b - a) / 19680 )) instructions per request"
//   done
const fs = require('fs');
const { context } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { AsyncLocalStorageContextManager } = require('@opentelemetry/context-async-hooks');
const { FrameContextManager } = require('../test/fixtures/frame-manager');
const { ProfilingContextManager } = require('../examples/otel-context-manager');
const tracer = new BasicTracerProvider().getTracer('b');
const [mode = 'frames', count = '20160'] = process.argv.slice(2);
const m = mode === 'stock' ? new AsyncLocalStorageContextManager() : mode === 'hooks' ? new ProfilingContextManager() : new FrameContextManager({ wrapCallbacks: mode !== 'frames-unwrapped' });
context.setGlobalContextManager(m.enable());
function request() {
  return tracer.startActiveSpan('req', async (span) => {
    await new Promise((r) => setImmediate(r));
    await tracer.startActiveSpan('child', async (child) => { await fs.promises.stat(__filename); child.end(); });
    await new Promise((r) => setTimeout(r, 0));
    await null;
    span.end();
  });
}
(async () => {
  const n = Number(count);
  for (let i = 0; i < n; i += 48) await Promise.all(Array.from({ length: 48 }, request));
})();
