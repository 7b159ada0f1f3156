'use strict';
// Soak run: a CPU profiler at 1 ms with about a million enter/exit pairs per
// second over thousands of context objects (nested up to 20 deep), collected
// every second, while metrics and heap sampling run too. Prints RSS at every
// collection and fails (exit 1) when RSS keeps growing after the warm-up or
// when a collection loses tags: every sample taken in soakInSpan (which runs
// only while spans are open) must carry the ids of one of the soak's spans,
// and no sample taken in soakOutside (which runs only while none is open)
// may carry any.
//
// With --worker the whole soak runs in a worker thread, against that
// thread's own add-on state; RSS is still the process's.
//
// Usage: node --expose-gc scripts/soak.js [--seconds N] [--pairs-per-second N] [--worker]
const vm = require('node:vm');
const { Worker, isMainThread } = require('node:worker_threads');

if (isMainThread && process.argv.includes('--worker')) {
  const worker = new Worker(__filename, { argv: process.argv.slice(2).filter((a) => a !== '--worker') });
  worker.on('exit', (code) => { process.exitCode = code; });
  return;
}

const { metrics, profiling } = require('..');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? Number(process.argv[i + 1]) : fallback;
}
const seconds = option('seconds', 60);
const targetPairs = option('pairs-per-second', 1000000);
const warmupSeconds = Math.min(15, Math.max(3, Math.floor(seconds / 4)));

const CONTEXTS = 4096;
const MAX_DEPTH = 20;
const hex = (n, width) => n.toString(16).padStart(width, '0');
const traces = Array.from({ length: 64 }, (_, i) => hex(0x1000 + i, 32));
const spans = Array.from({ length: 4096 }, (_, i) => hex(0x10000 + i, 16));
const traceBytes = new Set(traces);
const spanBytes = new Set(spans);
let contexts = Array.from({ length: CONTEXTS }, () => ({}));

// Eight copies of each, called in turn: a call site that sees that many
// targets is not inlined, so their frames always show in the samples, and
// the number of compiled functions stays fixed.
let serial = 0;
function compileSpinner(name) {
  return vm.runInThisContext(`(function ${name}(ms) {
    const end = process.hrtime.bigint() + BigInt(Math.round(ms * 1e6));
    let x = 0;
    while (process.hrtime.bigint() < end) x += Math.sqrt(x + 1);
    return x;
  }) // ${serial++}`, { filename: 'soak-spinner.js' });
}

const inSpanSpinners = Array.from({ length: 8 }, () => compileSpinner('soakInSpan'));
const outsideSpinners = Array.from({ length: 8 }, () => compileSpinner('soakOutside'));

metrics.start();
profiling.startMemoryProfiling({ sampleIntervalBytes: 65536 });
const id = profiling.start({ name: 'soak', samplingIntervalMicroseconds: 1000 });

const totals = { pairs: 0, samples: 0, inSpan: 0, outside: 0, lostTags: 0, strayTags: 0, heapSamples: 0 };
const rss = [];
let pairsPerChunk = 0;
let sink = 0;
let k = 0;

// One chunk of work: quick pairs over many contexts, one nested span stack
// with work inside, and work outside any span. No span is left open.
function chunk() {
  const enter = profiling.enterContext;
  const exit = profiling.exitContext;
  for (let n = 0; n < pairsPerChunk; n++, k++) {
    const c = contexts[k & (CONTEXTS - 1)];
    enter(c, traces[k & 63], spans[k & 4095]);
    if ((k & 7) === 0) {
      enter(c, traces[(k + 1) & 63], spans[(k + 1) & 4095]);
      exit(c);
      totals.pairs++;
    }
    exit(c);
  }
  totals.pairs += pairsPerChunk;

  const c = contexts[(k * 31) & (CONTEXTS - 1)];
  const depth = 1 + (k % MAX_DEPTH);
  for (let d = 0; d < depth; d++) enter(c, traces[(k + d) & 63], spans[(k + d) & 4095]);
  sink += inSpanSpinners[k & 7](1);
  for (let d = 0; d < depth; d++) exit(c);
  totals.pairs += depth;
  sink += outsideSpinners[(k >> 3) & 7](0.5);

  // Paced to the target rate: the next chunk does the pairs that are due.
  const due = (targetPairs * (Date.now() - startedAt)) / 1000 - totals.pairs;
  pairsPerChunk = Math.max(0, Math.min(50000, Math.round(due)));
}

function checkCollect(result) {
  if (!result || !Array.isArray(result.stacktraces)) {
    totals.lostTags++;
    console.log(`collect gave ${result}`);
    return;
  }
  for (const s of result.stacktraces) {
    totals.samples++;
    const names = s.stacktrace.map((f) => f[1]);
    const tagged = s.spanId !== undefined && s.traceId !== undefined &&
      spanBytes.has(s.spanId.toString('hex')) && traceBytes.has(s.traceId.toString('hex'));
    if (names.includes('soakInSpan')) {
      totals.inSpan++;
      if (!tagged) totals.lostTags++;
    } else if (names.includes('soakOutside')) {
      totals.outside++;
      if (s.spanId !== undefined || s.traceId !== undefined) totals.strayTags++;
    }
  }
}

const startedAt = Date.now();
let lastCollect = startedAt;
let lastPairs = 0;
function loop() {
  const until = Date.now() + 50;
  while (Date.now() < until) chunk();
  const now = Date.now();
  if (now - lastCollect >= 1000) {
    checkCollect(profiling.collect(id));
    const heap = profiling.collectHeapProfile();
    if (heap) totals.heapSamples += heap.samples.length;
    const m = metrics.collect();
    metrics.reset();
    // Some contexts die and are replaced every second.
    for (let i = 0; i < CONTEXTS / 10; i++) contexts[(i * 97 + now) & (CONTEXTS - 1)] = {};
    const second = Math.round((now - startedAt) / 1000);
    const usage = process.memoryUsage();
    const mb = usage.rss / 1048576;
    rss.push({ second, mb });
    const rate = Math.round(((totals.pairs - lastPairs) * 1000) / (now - lastCollect));
    console.log(`t=${second}s rss=${mb.toFixed(1)}MB heap=${(usage.heapUsed / 1048576).toFixed(1)}MB ` +
      `pairs/s=${rate} samples=${totals.samples} ` +
      `inSpan=${totals.inSpan} lost=${totals.lostTags} stray=${totals.strayTags} ` +
      `lagMaxMs=${(m.eventLoopLag.max / 1e6).toFixed(1)} gcs=${m.gc.all.duration.count}`);
    lastPairs = totals.pairs;
    lastCollect = now;
  }
  if (now - startedAt < seconds * 1000) setImmediate(loop);
  else finish();
}

function finish() {
  checkCollect(profiling.stop(id));
  profiling.stopMemoryProfiling();
  const elapsed = (Date.now() - startedAt) / 1000;
  const after = rss.filter((r) => r.second > warmupSeconds);
  const quarter = Math.max(1, Math.floor(after.length / 4));
  const early = Math.max(...after.slice(0, quarter).map((r) => r.mb));
  const late = Math.min(...after.slice(-quarter).map((r) => r.mb));
  const allowance = Math.max(32, early * 0.1);
  const growing = after.length >= 4 && late > early + allowance;
  const summary = {
    seconds: Math.round(elapsed),
    pairsPerSecond: Math.round(totals.pairs / elapsed),
    rssFirstMB: rss.length ? +rss[0].mb.toFixed(1) : null,
    rssLastMB: rss.length ? +rss[rss.length - 1].mb.toFixed(1) : null,
    rssAfterWarmupEarlyMaxMB: after.length ? +early.toFixed(1) : null,
    rssLateMinMB: after.length ? +late.toFixed(1) : null,
    ...totals,
    sink: sink > 0,
  };
  console.log(JSON.stringify(summary));
  const problems = [];
  if (growing) problems.push(`RSS keeps growing after warm-up: ${early.toFixed(1)} MB -> ${late.toFixed(1)} MB`);
  if (totals.lostTags > 0) problems.push(`${totals.lostTags} samples inside spans lost their tags`);
  if (totals.strayTags > 0) problems.push(`${totals.strayTags} samples outside spans carry tags`);
  if (totals.inSpan === 0) problems.push('no sample was taken inside a span');
  for (const p of problems) console.log(`soak: ${p}`);
  process.exit(problems.length ? 1 : 0);
}

loop();
