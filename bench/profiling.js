'use strict';
// Benchmarks of trace-tagged CPU profiling. Figures only: nothing here is
// asserted, and none of it runs with the tests.
//
//   node bench/profiling.js            all three parts
//   node bench/profiling.js pair       (a) enter+exit pair vs. native yardsticks
//   node bench/profiling.js collect    (b) collect of a 10 s run at 1 ms
//   node bench/profiling.js app        (c) whole-application overhead
//   node bench/profiling.js pair-threads   the pair on the main thread and in
//                                      a worker thread, round by round
//
// Part (a) builds a small benchmark-only add-on in bench/native on first use.
const path = require('node:path');
const fs = require('node:fs');
const { execFileSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');
const { profiling } = require('..');

const TRACE = '0af7651916cd43dd8448eb211c80319c';
const SPANS = Array.from({ length: 1024 }, (_, i) => (0x1000000000000000n + BigInt(i)).toString(16));
const hr = () => process.hrtime.bigint();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function spinMicros(us) {
  const end = performance.now() + us / 1000;
  while (performance.now() < end);
}

function loadBaseline() {
  const dir = path.join(__dirname, 'native');
  const file = path.join(dir, 'build', 'Release', 'baseline.node');
  const marker = path.join(dir, 'build', 'abi');
  const abi = `${process.versions.modules}-${process.arch}`;
  const built = fs.existsSync(file) && fs.existsSync(marker) && fs.readFileSync(marker, 'utf8') === abi;
  if (!built) {
    const gyp = require.resolve('node-gyp/bin/node-gyp.js');
    const args = [gyp, 'rebuild'];
    // Headers installed beside the running binary need no download.
    const prefix = path.resolve(path.dirname(process.execPath), '..');
    if (!process.env.npm_config_nodedir && fs.existsSync(path.join(prefix, 'include', 'node', 'node.h'))) {
      args.push(`--nodedir=${prefix}`);
    }
    try {
      execFileSync(process.execPath, args, { cwd: dir, stdio: 'pipe' });
    } catch (error) {
      process.stderr.write(String(error.stderr || error));
      throw error;
    }
    fs.writeFileSync(marker, abi);
  }
  return require(file);
}

// ---------------------------------------------------------------- (a) pair

const PAIR_ROUNDS = 9;

// One variant of the pair: a loop of its own (so no call site sees two
// targets) over one reused context or a new context object per pair, with
// `profilers` running, or whatever is running when it is null.
function pairVariant(enter, exit, { fresh = false, profilers = null, n = 200000 } = {}) {
  const loop = fresh
    ? new Function('enter', 'exit', 'contexts', 'trace', 'span', 'n', `
        for (let i = 0; i < n; i++) { const c = contexts[i]; enter(c, trace, span); exit(c); }`)
    : new Function('enter', 'exit', 'context', 'trace', 'span', 'n', `
        for (let i = 0; i < n; i++) { enter(context, trace, span); exit(context); }`);
  const target = fresh ? Array.from({ length: n }, () => ({})) : {};
  return {
    profilers,
    round() {
      const t0 = hr();
      loop(enter, exit, target, TRACE, SPANS[1], n);
      return Number(hr() - t0) / n;
    },
    results: [],
  };
}

// Every round measures all variants one after another, so a change in the
// machine's load falls on all of them alike instead of on whichever variant
// happened to run then; the ratios are taken per round. Profilers are
// collected after each round so their storage starts empty again. A
// profiler gets its storage when it starts and gives it back when it stops,
// so the first period after a start also pays for faulting in fresh pages:
// a variant that had to start profilers runs one untimed round first, and
// the figures are those of a profiler that keeps running.
function measurePairs(variants, { runProfilers, collectProfilers }) {
  for (let r = 0; r < PAIR_ROUNDS + 1; r++) {
    for (const v of variants) {
      if (v.profilers !== null && runProfilers(v.profilers)) {
        v.round();
        collectProfilers();
      }
      const ns = v.round();
      if (v.profilers !== null) collectProfilers();
      if (r > 0) v.results.push(ns);  // the first round warms up
    }
  }
  return variants.map((v) => ({ median: median(v.results), min: Math.min(...v.results), results: v.results }));
}

function benchPair() {
  const native = loadBaseline();
  const ids = [];
  const profilers = {
    // True when it had to start profilers.
    runProfilers(count) {
      const started = ids.length < count;
      while (ids.length < count) {
        ids.push(profiling.start({ name: `pair-${ids.length}`, samplingIntervalMicroseconds: 1000 }));
      }
      while (ids.length > count) profiling.stop(ids.pop());
      return started;
    },
    collectProfilers: () => ids.forEach((id) => profiling.collect(id)),
  };
  const { enterContext, exitContext } = profiling;
  const rows = [
    ['empty native call, pair', pairVariant(native.empty, native.empty)],
    ['naive native pair (hash, 2 x Utf8String, uv_hrtime)', pairVariant(native.naiveEnter, native.naiveExit)],
    ['spanprof pair, 1 profiler running', pairVariant(enterContext, exitContext, { profilers: 1 })],
    ['spanprof pair, 4 profilers running', pairVariant(enterContext, exitContext, { profilers: 4 })],
    ['naive pair, new context object per pair', pairVariant(native.naiveEnter, native.naiveExit, { fresh: true })],
    ['spanprof pair, 1 profiler, new context per pair', pairVariant(enterContext, exitContext, { fresh: true, profilers: 1 })],
    ['spanprof pair, 4 profilers, new context per pair', pairVariant(enterContext, exitContext, { fresh: true, profilers: 4 })],
  ];
  const figures = measurePairs(rows.map(([, v]) => v), profilers);
  profilers.runProfilers(0);

  console.log(`\n(a) enterContext + exitContext, ns per pair over ${PAIR_ROUNDS} rounds of 200k (median / min)`);
  rows.forEach(([label], i) => {
    const { median: mid, min } = figures[i];
    console.log(`  ${label.padEnd(52)} ${mid.toFixed(1).padStart(7)} ${min.toFixed(1).padStart(7)}`);
  });
  const [, naiveNs, oneNs, fourNs, naiveFreshNs, oneFreshNs, fourFreshNs] = figures;
  // Median of the per-round ratios: both sides of each ratio ran moments apart.
  const ratio = (a, b) => median(a.results.map((x, i) => x / b.results[i])).toFixed(2);
  console.log(`  1 profiler / naive:                  ${ratio(oneNs, naiveNs)}  (aim <= 0.8)`);
  console.log(`  4 profilers / 1 profiler:            ${ratio(fourNs, oneNs)}  (aim <= 1.5)`);
  console.log(`  same two, new context per pair:      ${ratio(oneFreshNs, naiveFreshNs)}, ` +
              `${ratio(fourFreshNs, oneFreshNs)}`);
}

// ------------------------------------------------------------- (b) collect

function collectRun(seconds, spanMicros, name) {
  const id = profiling.start({ name, samplingIntervalMicroseconds: 1000 });
  const context = {};
  let spans = 0;
  const end = performance.now() + seconds * 1000;
  while (performance.now() < end) {
    profiling.enterContext(context, TRACE, SPANS[spans & 1023]);
    spinMicros(spanMicros);
    profiling.exitContext(context);
    spans++;
  }
  const t0 = hr();
  const result = profiling.collect(id);
  const collectMs = Number(hr() - t0) / 1e6;
  profiling.stop(id);
  const samples = result.stacktraces.length;
  const tagged = result.stacktraces.filter((s) => s.spanId).length;
  const exportMs = result.profilerProcessingStepDuration / 1e6;
  return { spans, samples, tagged, collectMs, exportMs, perSampleUs: (collectMs * 1000) / samples };
}

function benchCollect() {
  console.log('\n(b) collect of a run at 1 ms sampling');
  const show = (label, r) => console.log(
    `  ${label.padEnd(30)} ${String(r.spans).padStart(7)} activations ${String(r.samples).padStart(6)} samples ` +
    `(${r.tagged} tagged)  collect ${r.collectMs.toFixed(2)} ms, export ${r.exportMs.toFixed(2)} ms, ` +
    `${r.perSampleUs.toFixed(2)} us/sample`);
  show('10 s, one span per ~100 us', collectRun(10, 100, 'collect-10s'));
  for (const us of [100, 50, 25]) {
    show(`3 s, one span per ~${us} us`, collectRun(3, us, `collect-${us}`));
  }
}

// ----------------------------------------------------------------- (c) app

// A fixed amount of work, calibrated once so that a request takes ~100 us
// without any profiler; every mode runs the same amount per request.
function work(units) {
  let acc = 0;
  for (let i = 0; i < units; i++) {
    const o = { i, s: `item-${i}` };
    acc += o.s.length + Math.sqrt(o.i + acc);
  }
  return acc;
}

function calibrate() {
  let units = 1000;
  for (let i = 0; i < 5000; i++) work(units);  // optimized before it is timed
  for (;;) {
    const t0 = hr();
    for (let i = 0; i < 200; i++) work(units);
    const us = Number(hr() - t0) / 200 / 1000;
    if (Math.abs(us - 100) < 5) return units;
    units = Math.max(10, Math.round(units * (100 / us)));
  }
}

async function appChild(mode, units, seconds) {
  let collect = () => {};
  let finish = () => {};
  let enter = () => {};
  let exit = () => {};
  if (mode === 'spanprof') {
    const id = profiling.start({ name: 'app', samplingIntervalMicroseconds: 1000 });
    collect = () => profiling.collect(id);
    finish = () => profiling.stop(id);
    enter = profiling.enterContext;
    exit = profiling.exitContext;
  } else if (mode === 'inspector') {
    const inspector = require('node:inspector');
    const session = new inspector.Session();
    session.connect();
    const post = (method, params) => new Promise((resolve, reject) =>
      session.post(method, params, (err, res) => (err ? reject(err) : resolve(res))));
    await post('Profiler.enable');
    await post('Profiler.setSamplingInterval', { interval: 1000 });
    await post('Profiler.start');
    // An inspector profile can only be taken at the end; it is included.
    finish = () => post('Profiler.stop');
  }
  const half = Math.round(units / 2);
  const request = (i) => {
    const context = {};
    enter(context, TRACE, SPANS[i & 1023]);
    work(half);
    enter(context, TRACE, SPANS[(i + 1) & 1023]);
    work(units - half);
    exit(context);
    exit(context);
  };
  // Warm up outside the measurement.
  for (let i = 0; i < 2000; i++) request(i);
  const cpu0 = process.cpuUsage();
  const t0 = hr();
  const end = t0 + BigInt(seconds * 1e9);
  let requests = 0;
  let nextCollect = t0 + 1000000000n;
  while (hr() < end) {
    // Requests in batches of ~10 ms, then a turn of the event loop.
    for (let i = 0; i < 100; i++) request(requests++);
    if (hr() >= nextCollect) {
      collect();
      nextCollect += 1000000000n;
    }
    await new Promise(setImmediate);
  }
  await finish();
  const wallS = Number(hr() - t0) / 1e9;
  const cpu = process.cpuUsage(cpu0);
  process.stdout.write(JSON.stringify({
    mode, requests, throughput: requests / wallS, cpuUsPerRequest: (cpu.user + cpu.system) / requests,
  }));
}

function benchApp() {
  const units = calibrate();
  const seconds = 2;
  console.log(`\n(c) synthetic service, ~100 us requests with two spans each, best of 2 x ${seconds} s per mode`);
  const run = (mode) => JSON.parse(execFileSync(process.execPath,
    [__filename, '--app-child', mode, String(units), String(seconds)], { encoding: 'utf8' }));
  // Modes alternate over two rounds and the better round of each counts,
  // which damps the noise of a shared machine.
  const results = {};
  for (let round = 0; round < 2; round++) {
    for (const mode of ['none', 'inspector', 'spanprof']) {
      const r = run(mode);
      if (!results[mode] || r.throughput > results[mode].throughput) results[mode] = r;
    }
  }
  const base = results.none;
  console.log(`  (a request took ${(1e6 / base.throughput).toFixed(0)} us of wall time without a profiler)`);
  for (const mode of ['none', 'inspector', 'spanprof']) {
    const r = results[mode];
    console.log(`  ${mode.padEnd(10)} ${r.throughput.toFixed(0).padStart(7)} req/s ` +
      `(x${(r.throughput / base.throughput).toFixed(3)})  ` +
      `CPU ${r.cpuUsPerRequest.toFixed(1)} us/req (x${(r.cpuUsPerRequest / base.cpuUsPerRequest).toFixed(3)})`);
  }
  console.log('  (spanprof collects once a second; the inspector profile is taken at the end)');
}

// ---------------------------------------------------------- pair-threads

// The pair with 1 and 4 profilers of the calling thread, one timed round
// of each after a warm-up round; ns per pair.
function threadPairRound(state) {
  const { enterContext, exitContext } = profiling;
  if (state.variants === undefined) {
    state.ids = [];
    state.variants = [1, 4].map((count) => ({ count, v: pairVariant(enterContext, exitContext) }));
  }
  return state.variants.map(({ count, v }) => {
    while (state.ids.length < count) {
      state.ids.push(profiling.start({ name: `thread-pair-${state.ids.length}`, samplingIntervalMicroseconds: 1000 }));
    }
    while (state.ids.length > count) profiling.stop(state.ids.pop());
    v.round();
    state.ids.forEach((id) => profiling.collect(id));
    const ns = v.round();
    state.ids.forEach((id) => profiling.collect(id));
    return ns;
  });
}

// Rounds alternate between the main thread and one worker, so a change in
// the machine's load falls on both alike; the ratio is taken per round.
async function benchPairThreads() {
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(__filename, { argv: ['--pair-worker'] });
  const ask = () => new Promise((resolve) => { worker.once('message', resolve); worker.postMessage('round'); });
  const state = {};
  const main = [];
  const inWorker = [];
  for (let r = 0; r < PAIR_ROUNDS + 1; r++) {
    const m = threadPairRound(state);
    const w = await ask();
    if (r > 0) { main.push(m); inWorker.push(w); }
  }
  await worker.terminate();
  console.log(`\nenterContext + exitContext, ns per pair over ${PAIR_ROUNDS} rounds of 200k (median / min)`);
  [1, 4].forEach((count, k) => {
    const mains = main.map((x) => x[k]);
    const workers = inWorker.map((x) => x[k]);
    const ratio = median(workers.map((x, i) => x / mains[i]));
    console.log(`  ${count} profiler(s): main ${median(mains).toFixed(1)} / ${Math.min(...mains).toFixed(1)}, ` +
      `worker ${median(workers).toFixed(1)} / ${Math.min(...workers).toFixed(1)}, worker / main ${ratio.toFixed(3)}`);
  });
}

// ------------------------------------------------------------------- main

if (process.argv[2] === '--pair-worker') {
  const { parentPort } = require('node:worker_threads');
  const state = {};
  parentPort.on('message', () => parentPort.postMessage(threadPairRound(state)));
} else if (process.argv[2] === '--app-child') {
  appChild(process.argv[3], Number(process.argv[4]), Number(process.argv[5]));
} else {
  const parts = process.argv.slice(2);
  const want = (p) => parts.length === 0 || parts.includes(p);
  console.log(`node ${process.version}, ${process.arch}, ${require('node:os').cpus()[0].model}`);
  if (want('pair')) benchPair();
  if (want('collect')) benchCollect();
  if (want('app')) benchApp();
  if (parts.includes('pair-threads')) benchPairThreads();
}
