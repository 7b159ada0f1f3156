const { context, trace, ROOT_CONTEXT } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { ProfilingContextManager } = require('spanprof/otel');
const { profiling } = require('spanprof');
const { spinInSpan } = require('/work/wt-cped/test/fixtures/thread-spans.js');
const tracer = new BasicTracerProvider().getTracer('x');
const manager = new ProfilingContextManager({ route: process.argv[2] || 'frames' });
context.setGlobalContextManager(manager.enable());
(async () => {
if (process.env.WARM) { const k = []; for (let i = 0; i < 100; i++) spinInSpan(2, k); }
const id = profiling.start({ name: 'otel', samplingIntervalMicroseconds: 1000 });
const keep = [];
for (let i = 0; i < 30; i++) {
  await tracer.startActiveSpan(`request-${i}`, async (span) => { spinInSpan(5, keep); await new Promise(setImmediate); spinInSpan(5, keep); span.end(); });
}
const r = profiling.stop(id);
const t = {};
for (const s of r.stacktraces) { if (!s.stacktrace.some((f) => f[1] === 'spinInSpan')) continue; const k = `${s.stacktrace[0][1]} ${s.spanId ? 'T' : 'U'}`; t[k] = (t[k] || 0) + 1; }
console.log(t);
const st = r.stacktraces.map((s) => ({ top: s.stacktrace.slice(0, 3).map((f) => f[1]).join('<'), ts: BigInt(s.timestamp), w: s.stacktrace.some((f) => f[1] === 'spinInSpan'), tag: !!s.spanId })).sort((a, b) => (a.ts < b.ts ? -1 : 1));
const d = []; st.forEach((s, i) => { if (s.w && !s.tag) d.push(i ? Number(s.ts - st[i - 1].ts) / 1000 | 0 : 0); }); console.log(d.join(' '));
const all = []; st.forEach((s, i) => { if (i) all.push(Number(s.ts - st[i - 1].ts) / 1000 | 0); }); st.forEach((s, i) => { const g = i ? Number(s.ts - st[i - 1].ts) / 1000 | 0 : 0; if (s.w && !s.tag && g > 100) console.log('iso', g, s.top, 'prev', st[i-1].tag, st[i-1].top, 'next', st[i+1] && (Number(st[i+1].ts - s.ts)/1000|0), st[i+1] && st[i+1].tag); });
console.log('short gaps', all.filter((x) => x < 100).length, 'of', all.length);
})();

setTimeout(() => {}, 0);
