'use strict';
// Share of CPU samples that carry the running span, for 48 concurrent
// requests with awaited hops ("promise") or with work straight in timer,
// immediate, next-tick and I/O callbacks ("callback"). Figures only.
//
//   node bench/frames-attribution.js <frames|frames-unwrapped|hooks|capture> <promise|callback> [rounds]
// (capture: the hooks route with per-sample span capture)
const fs = require('fs');
const { context } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { profiling } = require('..');
const { ProfilingContextManager } = require('spanprof/otel');
const { FrameContextManager } = require('../test/fixtures/frame-manager');

const [route = 'frames', style = 'promise', roundsArg = '4'] = process.argv.slice(2);
const tracer = new BasicTracerProvider().getTracer('attr');

const fns = {};
const owner = {};
function busy(name, span, us) {
  let f = fns[name];
  if (!f) {
    f = fns[name] = new Function('now', `return function ${name}(us) {
      let x = 0; const end = now() + us / 1000;
      while (now() < end) for (let i = 0; i < 200; i++) x += Math.sqrt(i + x) % 7;
      return x; }`)(performance.now.bind(performance));
  }
  owner[name] = span;
  return f(us);
}
const hop = {
  immediate: (fn) => new Promise((r) => setImmediate(() => { fn && fn(); r(); })),
  timeout: (fn) => new Promise((r) => setTimeout(() => { fn && fn(); r(); }, 0)),
  tick: (fn) => new Promise((r) => process.nextTick(() => { fn && fn(); r(); })),
  stat: (fn) => new Promise((r) => fs.stat(__filename, () => { fn && fn(); r(); })),
};

async function request(k) {
  busy(`u${k}`, null, 300);
  await tracer.startActiveSpan('req', async (span) => {
    busy(`a${k}`, span, 400);
    await new Promise((r) => setImmediate(r));
    busy(`b${k}`, span, 300);
    await tracer.startActiveSpan('child', async (c) => {
      busy(`c${k}`, c, 300);
      await fs.promises.stat(__filename);
      busy(`d${k}`, c, 300);
      c.end();
    });
    await new Promise((r) => setTimeout(r, 0));
    busy(`e${k}`, span, 300);
    await null;
    busy(`f${k}`, span, 200);
    if (style === 'callback') {
      for (const h of Object.keys(hop)) await hop[h](() => busy(`${h}${k}`, span, 300));
      busy(`g${k}`, span, 100);
    }
    span.end();
  });
}

async function main() {
  const manager = route === 'hooks' || route === 'capture' || route === 'frames'
    ? new ProfilingContextManager({ route: route === 'frames' ? 'frames' : 'hooks', spanCapture: route === 'capture' })
    : new FrameContextManager({ wrapCallbacks: route !== 'frames-unwrapped' });
  context.setGlobalContextManager(manager.enable());
  const id = profiling.start({ name: 'attr', samplingIntervalMicroseconds: 1000 });
  const t = { in: 0, inOk: 0, inWrong: 0, steady: 0, steadyOk: 0, out: 0, outTagged: 0 };
  const byStage = {};
  for (let round = 0; round < Number(roundsArg); round++) {
    // 48 requests in flight, started at staggered times.
    await Promise.all(Array.from({ length: 48 }, (_, k) => new Promise((r) => setTimeout(r, k % 5)).then(() => request(k))));
    busy('idle', null, 2000);
    const res = profiling.collect(id);
    for (const s of res.stacktraces) {
      const f = s.stacktrace.find((fr) => Object.prototype.hasOwnProperty.call(owner, fr[1]));
      if (!f) continue;
      const span = owner[f[1]];
      const stage = f[1].replace(/\d+$/, '');
      const st = byStage[stage] || (byStage[stage] = [0, 0]);
      st[0]++;
      if (span === null) { t.out++; if (s.spanId !== undefined) { t.outTagged++; } else st[1]++; continue; }
      t.in++;
      if (s.spanId !== undefined && s.spanId.toString('hex') === span.spanContext().spanId) { t.inOk++; st[1]++; }
      else if (s.spanId !== undefined) t.inWrong++;
      if (round > 0) { t.steady++; if (s.spanId !== undefined && s.spanId.toString('hex') === span.spanContext().spanId) t.steadyOk++; }
    }
  }
  profiling.stop(id);
  manager.disable();
  console.log(JSON.stringify({ node: process.version, route, style, inSpan: `${t.inOk}/${t.in} = ${(100 * t.inOk / t.in).toFixed(2)}%`,
    afterFirstRound: `${t.steadyOk}/${t.steady} = ${(100 * t.steadyOk / t.steady).toFixed(2)}%`, inSpanOtherSpan: t.inWrong, outTagged: `${t.outTagged}/${t.out}`,
    stages: Object.fromEntries(Object.entries(byStage).map(([k, [n, ok]]) => [k, `${ok}/${n}`])) }));
}
main();
