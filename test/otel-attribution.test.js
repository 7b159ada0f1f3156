'use strict';
// Attribution under concurrency with the real SDK: many requests in flight,
// each running busy functions in its spans (across every kind of hop, with,
// bind and attach) and outside them, while profilers start, collect and stop
// mid-flight so that tracking goes on and off under the requests' feet.
//
// Each busy function belongs to one request and phase and so to exactly one
// span (or to none): its name tells the sample's owner without relying on
// clocks. Samples in a span's function must carry that span or none, and
// carry it: at least 99% of them on the hooks route; at least 90% on the
// frames route, where a sample takes its span from the signal that took it
// and the engine also takes samples without a signal (many here, since
// every busy function is new and is optimized while it runs). Samples in
// untraced functions and idle samples must carry none.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { context, trace, ROOT_CONTEXT } = require('@opentelemetry/api');
const { BasicTracerProvider } = require('@opentelemetry/sdk-trace-base');
const { ProfilingContextManager } = require('spanprof/otel');
const { routes } = require('../otel/routes');
const { profiling } = require('../');

const tracer = new BasicTracerProvider().getTracer('spanprof-attribution');
const REQUESTS = 24;

const busyFunctions = new Map();
function busy(name) {
  let fn = busyFunctions.get(name);
  if (fn === undefined) {
    // eslint-disable-next-line no-new-func
    fn = new Function(`return function ${name}(ms) {
      let x = 0;
      const end = performance.now() + ms;
      while (performance.now() < end) for (let i = 0; i < 200; i++) x += Math.sqrt(i + x) % 7;
      return x;
    };`)();
    busyFunctions.set(name, fn);
  }
  return fn;
}

// Runs one round of REQUESTS requests; `owner` maps busy function names,
// which begin with the round's tag, to the span whose samples they are (null:
// untraced).
async function round(manager, ms, owner, tag, onHalfway) {
  const own = (name, span) => { owner.set(`${tag}_${name}`, span); return busy(`${tag}_${name}`); };
  const untracedLater = (fn) => new Promise((resolve) => context.with(ROOT_CONTEXT, () => setImmediate(() => { fn(); resolve(); })));

  const request = async (i) => {
    own(`r${i}_routing`, null)(ms);
    await tracer.startActiveSpan(`request-${i}`, async (span) => {
      own(`r${i}_first`, span)(ms);
      await new Promise((resolve) => setImmediate(resolve));
      own(`r${i}_afterImmediate`, span)(ms);
      await tracer.startActiveSpan(`child-${i}`, async (child) => {
        own(`r${i}_child`, child)(ms);
        await fs.promises.stat(__filename);
        own(`r${i}_childAfterStat`, child)(ms);
        child.end();
      });
      await new Promise((resolve) => setTimeout(resolve, 0));
      own(`r${i}_afterTimeout`, span)(ms);
      await new Promise((resolve) => process.nextTick(resolve));
      // Bound to the span, called from untraced code.
      const bound = context.bind(context.active(), own(`r${i}_bound`, span));
      await untracedLater(() => bound(ms));
      if (typeof manager.attach === 'function') {
        await untracedLater(() => {
          const token = manager.attach(trace.setSpan(ROOT_CONTEXT, span));
          own(`r${i}_attached`, span)(ms);
          token.dispose();
          own(`r${i}_afterDispose`, null)(ms);
        });
      }
      // Ends while the other requests go on.
      span.end();
    });
    own(`r${i}_afterSpan`, null)(ms);
  };

  const started = [];
  for (let i = 0; i < REQUESTS; i++) {
    started.push(request(i));
    if (i === REQUESTS / 2) await untracedLater(onHalfway);
    await new Promise((resolve) => setImmediate(resolve));
  }
  await Promise.all(started);
}

function tally(result, owner, counts) {
  for (const sample of result.stacktraces) {
    const leaf = sample.stacktrace.length > 0 ? sample.stacktrace[0][1] : '';
    const frame = sample.stacktrace.find((f) => owner.has(f[1]));
    const tagged = sample.spanId !== undefined;
    if (frame === undefined) {
      if (leaf === '(idle)') { counts.outside++; if (tagged) counts.wronglyTagged.push('(idle)'); }
      continue;
    }
    const span = owner.get(frame[1]);
    if (span === null) {
      counts.outside++;
      if (tagged) counts.wronglyTagged.push(frame[1]);
      continue;
    }
    counts.inside++;
    const { spanId, traceId } = span.spanContext();
    if (tagged && sample.spanId.toString('hex') === spanId && sample.traceId.toString('hex') === traceId) counts.right++;
    else if (tagged) counts.wrong.push(`${frame[1]}: ${sample.spanId.toString('hex')}`);
    else counts.untagged.push(frame[1]);
  }
}

for (const route of Object.keys(routes)) {
  test(`route ${route}: samples carry the span that ran them while tracking goes on and off`, { timeout: 120000 }, async (t) => {
    const counts = { inside: 0, right: 0, outside: 0, wrong: [], untagged: [], wronglyTagged: [] };
    const manager = new ProfilingContextManager({ route });
    assert.ok(context.setGlobalContextManager(manager.enable()));
    try {
      // Too few samples on a starved machine: the next attempt spins longer.
      for (let attempt = 0, ms = 2; attempt < 5 && counts.inside < 300; attempt++, ms *= 2) {
        // Tracking starts mid-flight, then a second profiler joins, the
        // first one collects and stops while requests run, and starts again.
        const owner = new Map();
        let first = profiling.start({ name: `attribution-${route}`, samplingIntervalMicroseconds: 1000 });
        let second = null;
        const collectFirst = () => tally(profiling.collect(first) || { stacktraces: [] }, owner, counts);
        await round(manager, ms, owner, 'one', () => {
          second = profiling.start({ name: `attribution-${route}-2`, samplingIntervalMicroseconds: 1000 });
          collectFirst();
        });
        tally(profiling.stop(first) || { stacktraces: [] }, owner, counts);
        assert.strictEqual(manager.tracking, true, 'the second profiler still runs');
        await round(manager, ms, owner, 'two', () => {
          tally(profiling.stop(second) || { stacktraces: [] }, owner, counts);
          assert.strictEqual(manager.tracking, false);
          first = profiling.start({ name: `attribution-${route}`, samplingIntervalMicroseconds: 1000 });
        });
        tally(profiling.stop(first) || { stacktraces: [] }, owner, counts);
        assert.strictEqual(manager.tracking, false);
        // Untracked requests run as usual.
        await round(manager, 1, new Map(), 'untracked', () => {});
      }
    } finally {
      manager.disable();
      context.disable();
    }
    t.diagnostic(`in-span samples with their span: ${counts.right}/${counts.inside}; untraced and idle samples: ${counts.outside}`);
    if (counts.untagged.length > 0) t.diagnostic(`untagged: ${counts.untagged.slice(0, 20).join(', ')}`);
    assert.ok(counts.inside >= 100, `too few in-span samples: ${counts.inside}`);
    assert.deepStrictEqual(counts.wrong, [], 'in-span samples with another span');
    const least = manager.route === 'frames' ? 0.9 : 0.99;
    assert.ok(counts.right / counts.inside >= least, `untagged: ${counts.untagged.slice(0, 20).join(', ')}`);
    assert.deepStrictEqual(counts.wronglyTagged, [], 'samples outside every span carry none');
  });
}
