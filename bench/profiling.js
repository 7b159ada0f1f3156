'use strict';
// Benchmarks of trace-tagged CPU profiling. Figures only: nothing here is
// asserted, and none of it runs with the tests.
//
//   node bench/profiling.js            all three parts
//   node bench/profiling.js pair [N...] (a) the switch at N switches per
//                                      collect period (100000 and 1000000)
//   node bench/profiling.js collect    (b) collect of a 10 s run at 1 ms
//   node bench/profiling.js app        (c) whole-application overhead
//   node bench/profiling.js pair-threads   the pair on the main thread and in
//                                      a worker thread, round by round
//   node bench/profiling.js switch     (d) a context manager's span switch
//                                      vs. the peer's setContext (switch.js;
//                                      only when named)
//   --line-numbers (with any of them)  profilers run with lineNumbers: true
//
// Part (a) builds a small benchmark-only add-on in bench/native on first use,
// and compares with the peer's time profiler when @datadog/pprof is installed
// (npm install --no-save @datadog/pprof; never a dependency of this package).
const LINE_NUMBERS = process.argv.includes('--line-numbers');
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

// A service collects its profilers once per period; what a switch costs
// depends on how many switches a period holds, since the storage of a period
// grows with them. Every figure is ns per enter + exit pair (per switch for
// the managers' switch and the peer), the median over periods.
const PAIR_PERIODS = [100000, 1000000];
const PAIR_BLOCKS = 3;           // fresh starts per configuration
const PAIR_STEADY = 6;           // timed periods after the first of a start

// A loop of its own per variant, so that no call site sees two targets.
// Each loop's source names it: the engine keeps one set of call feedback
// for every function made from the same source, and a call site that has
// seen two targets (the naive floor's and the add-on's) is not inlined.
function pairLoop(body, name) {
  return new Function('f', 'g', 'contexts', 'trace', 'spans', 'n', `// ${name}
    const mask = contexts.length - 1;
    for (let i = 0; i < n; i++) { const c = contexts[i & mask]; const s = spans[i & 1023]; ${body} }`);
}

function timed(loop, f, g, contexts, n) {
  const t0 = hr();
  loop(f, g, contexts, TRACE, SPANS, n);
  return Number(hr() - t0) / n;
}

// The peer's time profiler, from the packages beside this one or the
// benchmarks' cache; null when it is not installed.
function loadPeer() {
  const cached = path.join(require('node:os').homedir(), '.cache', 'spanprof', 'peers', 'node_modules');
  for (const where of [undefined, [cached]]) {
    try {
      const file = require.resolve('@datadog/pprof', where && { paths: where });
      return require(file).time;
    } catch {
      // not there
    }
  }
  return null;
}

function benchPair(periods) {
  const native = loadBaseline();
  const { enterContext, exitContext } = profiling;
  const { switchContext } = require('..').tracing;
  // Enter and exit pair on one context object, as a span's callbacks do; a
  // switch leaves one context for another, so it alternates between two.
  const one = [{}];
  const two = [{}, {}];
  const loops = {
    naive: pairLoop('f(c, trace, s); g(c);', 'naive'),
    pair: pairLoop('f(c, trace, s); g(c);', 'pair'),
    // A manager leaves the current context and enters the next one in one
    // call; one switch per iteration.
    switch: pairLoop('f(contexts[(i + mask) & mask], c, trace, s);', 'switch'),
    peer: pairLoop('f(c);', 'peer'),
  };
  let runs = 0;
  const startProfilers = (count) => Array.from({ length: count },
    (_, i) => profiling.start({ name: `pair-${runs++}-${i}`, samplingIntervalMicroseconds: 1000, lineNumbers: LINE_NUMBERS }));

  // One configuration: `blocks` fresh starts, each timing its first period
  // and then `steady` more; after every profiled period (and its collect)
  // the naive floor is timed too, so each ratio compares figures taken
  // moments apart.
  function configuration(count, measure, n, blocks, steady, out) {
    for (let b = 0; b < blocks; b++) {
      const ids = startProfilers(count);
      for (let k = 0; k <= steady; k++) {
        const ns = measure(n);
        ids.forEach((id) => profiling.collect(id));
        if (!out) continue;
        if (k === 0) {
          out.first.push(ns);
        } else {
          out.steady.push(ns);
          out.naive.push(timed(loops.naive, native.naiveEnter, native.naiveExit, one, n));
        }
      }
      ids.forEach((id) => profiling.stop(id));
    }
  }
  const pairs = (n) => timed(loops.pair, enterContext, exitContext, one, n);
  const switches = (n) => timed(loops.switch, switchContext, null, two, n);

  let peer = loadPeer();
  let peerNote = 'skipped, @datadog/pprof is not installed (npm install --no-save @datadog/pprof)';
  function peerPeriods(n, count, out) {
    if (peer === null) return;
    try {
      peer.start({ intervalMicros: 1000, durationMillis: 3600000, withContexts: true });
      for (let k = 0; k < count; k++) {
        const ns = timed(loops.peer, peer.setContext, null, two, n);
        peer.stop(true);
        if (out) out.push(ns);
      }
      peer.stop();
    } catch (error) {
      peer = null;
      peerNote = `skipped, the installed @datadog/pprof failed: ${error.message}`;
    }
  }

  // Warm-up: every loop optimized before anything is timed.
  configuration(1, pairs, 100000, 1, 2, null);
  configuration(4, pairs, 100000, 1, 1, null);
  configuration(1, switches, 100000, 1, 2, null);
  peerPeriods(100000, 2, null);

  const range = (xs) => `${median(xs).toFixed(1).padStart(6)} (${Math.min(...xs).toFixed(1)}-${Math.max(...xs).toFixed(1)})`;
  // Median of per-period ratios, both sides measured moments apart.
  const ratios = (a, b) => median(a.map((x, i) => x / b[i])).toFixed(2);
  for (const n of periods) {
    const fig = () => ({ first: [], steady: [], naive: [] });
    const single = fig();
    const four = fig();
    const sw = fig();
    const peerNs = [];
    // Configurations alternate block by block, so a change in the machine's
    // load falls on all of them alike.
    for (let b = 0; b < PAIR_BLOCKS; b++) {
      configuration(1, pairs, n, 1, PAIR_STEADY, single);
      configuration(4, pairs, n, 1, PAIR_STEADY, four);
      configuration(1, switches, n, 1, PAIR_STEADY, sw);
      peerPeriods(n, PAIR_STEADY, peerNs);
    }
    // The first period of each start against the median of its own block.
    const firstRatios = (f) => f.first.map((x, b) =>
      x / median(f.steady.slice(b * PAIR_STEADY, (b + 1) * PAIR_STEADY)));
    const steadyOf = (f, b) => median(f.steady.slice(b * PAIR_STEADY, (b + 1) * PAIR_STEADY));
    const perBlock = (a, c) => Array.from({ length: PAIR_BLOCKS }, (_, b) => steadyOf(a, b) / steadyOf(c, b));
    const naiveAll = [...single.naive, ...four.naive, ...sw.naive];
    console.log(`\n(a) ${n.toLocaleString('en')} switches per collect period: ns per pair (per switch for ` +
      `the last two), median (min-max) of ${PAIR_BLOCKS} starts x ${PAIR_STEADY} periods`);
    const row = (label, xs) => console.log(`  ${label.padEnd(46)} ${range(xs)}`);
    row('naive floor (hash, 2 x Utf8String, uv_hrtime)', naiveAll);
    row('enter + exit, 1 profiler, steady state', single.steady);
    row('enter + exit, 1 profiler, first period', single.first);
    row('enter + exit, 4 profilers, steady state', four.steady);
    row('enter + exit, 4 profilers, first period', four.first);
    row('tracing.switchContext, 1 profiler, steady', sw.steady);
    row('tracing.switchContext, 1 profiler, first', sw.first);
    if (peer === null) {
      console.log(`  peer time.setContext: ${peerNote}`);
    } else {
      row('peer time.setContext (@datadog/pprof)', peerNs);
    }
    console.log(`  1 profiler / naive floor:        ${ratios(single.steady, single.naive)}  (aim <= 0.8)`);
    console.log(`  4 profilers / 1 profiler:        ${median(perBlock(four, single)).toFixed(2)}  (aim <= 1.5)`);
    console.log(`  first / steady, 1 and 4:         ${median(firstRatios(single)).toFixed(2)}, ` +
      `${median(firstRatios(four)).toFixed(2)}  (aim <= 1.15)`);
    if (peer !== null) {
      console.log(`  switchContext / peer setContext: ${(median(sw.steady) / median(peerNs)).toFixed(2)}  (aim <= 0.5)`);
    }
  }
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

const THREAD_PAIR_ROUNDS = 9;
const THREAD_PAIR_N = 200000;

// The pair with 1 and 4 profilers of the calling thread, each timed over
// one period after an untimed one; ns per pair.
function threadPairRound(state) {
  const { enterContext, exitContext } = profiling;
  if (state.loop === undefined) {
    state.ids = [];
    state.loop = pairLoop('f(c, trace, s); g(c);', 'worker pair');
    state.contexts = [{}];
  }
  return [1, 4].map((count) => {
    while (state.ids.length < count) {
      state.ids.push(profiling.start({ name: `thread-pair-${state.ids.length}`, samplingIntervalMicroseconds: 1000 }));
    }
    while (state.ids.length > count) profiling.stop(state.ids.pop());
    timed(state.loop, enterContext, exitContext, state.contexts, THREAD_PAIR_N);
    state.ids.forEach((id) => profiling.collect(id));
    const ns = timed(state.loop, enterContext, exitContext, state.contexts, THREAD_PAIR_N);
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
  for (let r = 0; r < THREAD_PAIR_ROUNDS + 1; r++) {
    const m = threadPairRound(state);
    const w = await ask();
    if (r > 0) { main.push(m); inWorker.push(w); }
  }
  await worker.terminate();
  console.log(`\nenterContext + exitContext, ns per pair over ${THREAD_PAIR_ROUNDS} rounds of ` +
    `${THREAD_PAIR_N.toLocaleString('en')} (median / min)`);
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
  const all = process.argv.slice(2).filter((a) => a !== '--line-numbers');
  const switchAt = all.indexOf('switch');
  const parts = switchAt < 0 ? all : all.slice(0, switchAt);
  const want = (p) => all.length === 0 || parts.includes(p);
  console.log(`node ${process.version}, ${process.arch}, ${require('node:os').cpus()[0].model}`);
  const periods = parts.filter((p) => /^\d+$/.test(p)).map(Number);
  if (want('pair') || periods.length > 0) benchPair(periods.length > 0 ? periods : PAIR_PERIODS);
  if (want('collect')) benchCollect();
  if (want('app')) benchApp();
  if (switchAt >= 0) require('./switch').benchSwitch(all.slice(switchAt + 1));
  if (parts.includes('pair-threads')) benchPairThreads();
}
