'use strict';
// What one collect of a profiled period costs the main thread, by path: the
// object collect, the object collect turned into gzipped pprof by the
// script converter, and the native pprof writer with compression on the
// main thread or on the thread pool. Figures only, never asserted.
//
//   node bench/collect.js [--seconds 10] [--rounds 1] [--module path] [--only text] [--loop-threshold-ms N]
//                         [--line-numbers]
//
// Each round runs every path once: a run of `seconds` at 1 ms sampling with
// a span switch every ~100 us, done in 5 ms slices so the loop turns, then
// the collect from a loop callback while a chain of immediates watches for
// the longest time the loop is held. `--module` points at another build of
// the add-on (for example an older tree) to run the paths it has.
// `--loop-threshold-ms` adds, for every native pprof path, a variant run with
// the loop watcher on at that threshold: at 1, every 5 ms slice is a block,
// so (up to the latest 1024 blocks) nearly every sample gets a loop_block_ms
// label, the worst case of that label. `--line-numbers` runs the profiler
// with `lineNumbers: true` (one engine node per call site and line).
const path = require('node:path');
const { performance } = require('node:perf_hooks');

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
}

const root = path.resolve(arg('module', path.join(__dirname, '..')));
const spanprof = require(root);
const converter = require(path.join(root, 'pprof.js'));
const { profiling, pprof } = spanprof;
const SECONDS = Number(arg('seconds', 10));
const ROUNDS = Number(arg('rounds', 1));
const LOOP_THRESHOLD_MS = arg('loop-threshold-ms');
const LINE_NUMBERS = process.argv.includes('--line-numbers');

const TRACE = '0af7651916cd43dd8448eb211c80319c';
const SPANS = Array.from({ length: 1024 }, (_, i) => (0x1000000000000000n + BigInt(i)).toString(16));
const hr = () => process.hrtime.bigint();
const ms = (ns) => Number(ns) / 1e6;

function frameC(n) { let x = 0; for (let i = 0; i < n; i++) x += Math.sqrt(i); return x; }
function frameB(n) { return frameC(n) + 1; }
function frameA(n) { return frameB(n) + 1; }

let spanCount = 0;
function spinWithSpans(sliceMs, context) {
  const end = performance.now() + sliceMs;
  while (performance.now() < end) {
    profiling.enterContext(context, TRACE, SPANS[spanCount++ & 1023]);
    const spanEnd = performance.now() + 0.1;
    while (performance.now() < spanEnd) frameA(50);
    profiling.exitContext(context);
  }
}

const immediate = () => new Promise((resolve) => setImmediate(resolve));

async function profiledPeriod(seconds) {
  const context = {};
  const end = performance.now() + seconds * 1000;
  while (performance.now() < end) {
    spinWithSpans(5, context);
    await immediate();
  }
}

// Longest gap between two turns of the loop while `work` runs and for
// `settleMs` after, in ms.
async function longestBlock(work, settleMs) {
  let longest = 0;
  let last = hr();
  let watching = true;
  const watch = () => {
    const now = hr();
    longest = Math.max(longest, ms(now - last));
    last = now;
    if (watching) setImmediate(watch);
  };
  setImmediate(watch);
  await immediate();
  const value = await work();
  const until = performance.now() + settleMs;
  while (performance.now() < until) await immediate();
  watching = false;
  return { longest, value };
}

// The engine's part of the switch: starting the next run and stopping this one.
const switchOf = (r) => ms(r.profilerStartDuration + r.profilerStopDuration);

const paths = [
  {
    name: 'object collect',
    run(id) {
      const t0 = hr();
      const r = profiling.collect(id);
      return { mainMs: ms(hr() - t0), samples: r.stacktraces.length, bytes: 0, switchMs: switchOf(r) };
    },
  },
  {
    name: 'collect + converter + gzip',
    run(id) {
      const t0 = hr();
      const r = profiling.collect(id);
      const bytes = converter.encodeSync(converter.cpuProfileToPprof(r, { periodNanos: 1e6 }));
      return { mainMs: ms(hr() - t0), samples: r.stacktraces.length, bytes: bytes.length, switchMs: switchOf(r) };
    },
  },
  pprof && {
    name: 'native pprof, gzip on main thread',
    run(id) {
      const t0 = hr();
      const r = pprof.collectCpu(id);
      return { mainMs: ms(hr() - t0), samples: NaN, bytes: r.profile.length, switchMs: switchOf(r) };
    },
  },
  pprof && {
    name: 'native pprof, gzip on thread pool',
    async run(id) {
      const t0 = hr();
      const pending = pprof.collectCpuAsync(id);
      const mainMs = ms(hr() - t0);
      const r = await pending;
      return { mainMs, samples: NaN, bytes: r.profile.length, switchMs: switchOf(r) };
    },
  },
  pprof && {
    name: 'native pprof, no gzip',
    run(id) {
      const t0 = hr();
      const r = pprof.collectCpu(id, { gzip: false });
      return { mainMs: ms(hr() - t0), samples: NaN, bytes: r.profile.length, switchMs: switchOf(r) };
    },
  },
].filter((p) => p && (!arg('only') || p.name.includes(arg('only'))));
// main() adds the loop variants to this list.

async function main() {
  console.log(`collect of a ${SECONDS} s run at 1 ms, a span switch every ~100 us ` +
    `(node ${process.version}, ${path.relative(process.cwd(), root) || '.'})`);
  if (LOOP_THRESHOLD_MS !== undefined) {
    for (const p of paths.filter((x) => x.name.startsWith('native'))) {
      paths.push({ ...p, name: `${p.name}, loop ${LOOP_THRESHOLD_MS} ms`, loop: true });
    }
  }
  const figures = new Map(paths.map((p) => [p.name, []]));
  for (let round = 0; round < ROUNDS; round++) {
    for (const p of paths) {
      const id = profiling.start({ name: `bench-${p.name}`, samplingIntervalMicroseconds: 1000, lineNumbers: LINE_NUMBERS });
      if (p.loop) spanprof.loop.start({ thresholdMs: Number(LOOP_THRESHOLD_MS) });
      await profiledPeriod(SECONDS);
      const before = spanCount;
      const { longest, value } = await longestBlock(() => p.run(id), 50);
      profiling.stop(id);
      if (p.loop) {
        spanprof.loop.stop();
        spanprof.loop.collect();
      }
      figures.get(p.name).push({ ...value, longest, spans: before });
    }
  }
  for (const [name, runs] of figures) {
    const median = (f) => [...runs.map(f)].sort((a, b) => a - b)[Math.floor(runs.length / 2)];
    console.log(`  ${name.padEnd(36)} main thread ${median((r) => r.mainMs).toFixed(2).padStart(7)} ms` +
      `  longest block ${median((r) => r.longest).toFixed(2).padStart(7)} ms` +
      `  (engine start+stop ${median((r) => r.switchMs).toFixed(2)} ms)` +
      (runs[0].bytes ? `  ${(median((r) => r.bytes) / 1024).toFixed(0)} KiB` : '') +
      (Number.isNaN(runs[0].samples) ? '' : `  ${median((r) => r.samples)} samples`));
  }
}

main();
