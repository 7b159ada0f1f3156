'use strict';
// Cost of runtime metrics on two workloads, each run in fresh child processes:
// - a setImmediate ring (one event-loop iteration per turn), bare, with
//   metrics.start, and with perf_hooks.monitorEventLoopDelay for comparison;
// - allocation churn (mostly scavenges), bare and with metrics.start.
// Usage: node bench/metrics.js [--rounds N]
// Child:  node [--expose-gc] bench/metrics.js --child <ring|churn|minor> <bare|metrics|elu-delay> <size>
// (bench/metrics-instructions.js counts instructions of these children.)
const { spawnSync } = require('child_process');
const path = require('path');

const RING_TURNS = 300000;
const CHURN_OBJECTS = 2e7;

function setUp(mode) {
  if (mode === 'metrics') require(path.join(__dirname, '..')).metrics.start();
  if (mode === 'elu-delay') {
    const h = require('perf_hooks').monitorEventLoopDelay({ resolution: 10 });
    h.enable();
  }
}

function ring(turns, done) {
  let left = turns;
  (function turn() {
    if (left-- > 0) setImmediate(turn);
    else done();
  })();
}

function churn(objects) {
  let sink;
  for (let i = 0; i < objects; i++) sink = { i, next: sink && i % 64 ? sink : null };
  return sink;
}

// Needs --expose-gc.
function minorGcs(count) {
  let sink;
  for (let i = 0; i < count; i++) {
    sink = { i, a: [i, i + 1] };
    gc({ type: 'minor' });
  }
  return sink;
}

function child(workload, mode, size) {
  setUp(mode);
  // Let start-up work settle before timing.
  setTimeout(() => {
    const t0 = process.hrtime.bigint();
    const finish = () => {
      const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
      process.stdout.write(JSON.stringify({ perSecond: size / seconds }));
    };
    if (workload === 'ring') ring(size, finish);
    else if (workload === 'minor') { minorGcs(size); finish(); }
    else { churn(size); finish(); }
  }, 20);
}

function runChild(workload, mode, size) {
  const r = spawnSync(process.execPath, [__filename, '--child', workload, mode, String(size)], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${workload}/${mode}: ${r.stderr}`);
  return JSON.parse(r.stdout).perSecond;
}

// Modes take turns within each round so that drifts in machine load hit all
// of them alike; the median of the rounds is reported.
function measure(workload, modes, size, rounds) {
  const rates = Object.fromEntries(modes.map((m) => [m, []]));
  for (let i = 0; i < rounds; i++) {
    for (const m of modes) rates[m].push(runChild(workload, m, size));
  }
  const median = (xs) => xs.sort((a, b) => a - b)[xs.length >> 1];
  return Object.fromEntries(modes.map((m) => [m, median(rates[m])]));
}

function main() {
  const i = process.argv.indexOf('--rounds');
  const rounds = i > 0 ? Number(process.argv[i + 1]) : 9;
  const fmt = (x) => Math.round(x).toLocaleString('en-US');
  const pct = (r) => `${(r * 100).toFixed(1)}%`;
  console.log(`node ${process.version}, median of ${rounds} runs each`);

  const ringRates = measure('ring', ['bare', 'metrics', 'elu-delay'], RING_TURNS, rounds);
  console.log(`setImmediate ring (${fmt(RING_TURNS)} turns), iterations/s:`);
  console.log(`  bare                    ${fmt(ringRates.bare)}`);
  console.log(`  metrics.start           ${fmt(ringRates.metrics)}  ratio ${pct(ringRates.metrics / ringRates.bare)}`);
  console.log(`  monitorEventLoopDelay   ${fmt(ringRates['elu-delay'])}  ratio ${pct(ringRates['elu-delay'] / ringRates.bare)}`);

  const churnRates = measure('churn', ['bare', 'metrics'], CHURN_OBJECTS, rounds);
  console.log(`allocation churn (${fmt(CHURN_OBJECTS)} objects), objects/s:`);
  console.log(`  bare                    ${fmt(churnRates.bare)}`);
  console.log(`  metrics.start           ${fmt(churnRates.metrics)}  ratio ${pct(churnRates.metrics / churnRates.bare)}`);
}

if (process.argv[2] === '--child') child(process.argv[3], process.argv[4], Number(process.argv[5]));
else main();
