const { context, trace, ROOT_CONTEXT } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { ProfilingContextManager } = require('spanprof/otel');
const { profiling, tracing } = require('spanprof');
const { setTimeout: sleep } = require('timers/promises');
const tracer = new BasicTracerProvider().getTracer('x');
const opts = process.argv[2] ? JSON.parse(process.argv[2]) : {};
function work(ms) { let x = 0; const end = Date.now() + ms; while (Date.now() < end) for (let i = 0; i < 1000; i++) x += Math.sqrt(i + x) % 7; return x; }
(async () => {
  if (process.env.WARM) for (let i = 0; i < 50; i++) work(2);
  const id = profiling.start({ name: 'd', samplingIntervalMicroseconds: 1000 });
  const manager = new ProfilingContextManager(opts);
  context.setGlobalContextManager(manager.enable());
  const spans = [];
  const reads = [];
  await Promise.all([1, 2, 3].map((n) => tracer.startActiveSpan(`s${n}`, async (span) => {
    spans.push(span);
    for (let i = 0; i < 10; i++) { work(10); reads.push(tracing.readFrameSpan()); await sleep(1 + n); }
    span.end();
  })));
  const r = profiling.collect(id);
  const ids = new Set(spans.map((s) => s.spanContext().spanId));
  const t = {};
  for (const s of r.stacktraces) { if (!s.stacktrace.some((f) => f[1] === 'work')) continue; const k = s.spanId ? ids.has(s.spanId.toString('hex')) ? 'span' : 'other' : 'none'; t[k] = (t[k] || 0) + 1; }
  const st = r.stacktraces.map((s) => ({ ts: BigInt(s.timestamp), top: s.stacktrace[0][1], w: s.stacktrace.some((f) => f[1] === 'work'), tag: !!s.spanId })).sort((a, b) => (a.ts < b.ts ? -1 : 1));
  st.forEach((s, i) => { if (s.w && !s.tag) console.log('U', s.top, 'prev', i ? Number(s.ts - st[i - 1].ts) / 1000 : 0, st[i-1] && st[i-1].top, 'next', st[i + 1] ? Number(st[i + 1].ts - s.ts) / 1000 : 0, st[i+1] && st[i+1].top); });
  console.log(JSON.stringify(opts), t, 'reads', [...new Set(reads)]);
})();
setTimeout(() => {}, 0);
