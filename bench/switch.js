'use strict';
// (d) The span switch a context manager makes, per switch, with one
// spanprof profiler running and collected after every period, against the
// peer profiler's time.setContext with its profiler running and collected
// alike, in the same process. Figures only, never asserted.
//
//   node bench/profiling.js switch [--periods 100000,1000000] [--rounds 9]
//
// Every variant has a loop of its own (so no call site sees two targets)
// and switches among 1024 spans, each switch to another span than the last:
//   switchContext   tracing.switchContext(obj, obj, traceId, spanId)
//   switchSpan      tracing.switchSpan(ch, ch, spanHandle), handles made once
//   manager         the OpenTelemetry manager's SpanSlot.switchTo(spanContext)
//   empty switch    tracing.switchSpan(0, 0, 0): the call alone
//   manager, per-sample capture
//                   the manager's CaptureSlot.switchTo(spanContext): the
//                   handle written to the thread's capture slot, no call
//   enter + exit    profiling.enterContext(obj, traceId, spanId) and
//                   profiling.exitContext(obj), per pair
//   peer            time.setContext(labels) of @datadog/pprof (installed on
//                   demand into ~/.cache/spanprof/peers by bench/otel.js's
//                   way; left out when it cannot be loaded)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const childProcess = require('node:child_process');
const { profiling, tracing } = require('..');

const PEER = '@datadog/pprof@5.20.1';
const PEER_DIR = path.join(os.homedir(), '.cache', 'spanprof', 'peers');
const SPANS = 1024;
const TRACE = '0af7651916cd43dd8448eb211c80319c';
const spanIds = Array.from({ length: SPANS }, (_, i) => (0x1000000000000000n + BigInt(i)).toString(16));
const hr = () => process.hrtime.bigint();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function loadPeer() {
  const dir = path.join(PEER_DIR, 'node_modules', '@datadog', 'pprof');
  if (!fs.existsSync(path.join(dir, 'package.json'))) {
    fs.mkdirSync(PEER_DIR, { recursive: true });
    childProcess.spawnSync('npm', ['install', '--prefix', PEER_DIR, '--no-save', '--no-audit', '--no-fund', PEER],
      { stdio: 'inherit', timeout: 300000 });
  }
  try {
    return require(dir);
  } catch (error) {
    console.log(`  (peer not loaded: ${error.message.split('\n')[0]})`);
    return null;
  }
}

// A loop over `n` switches, i-th to span i % SPANS: `body` sees `f`, `a`
// (an argument), `xs` (per-span values) and `i`.
function loop(body) {
  // eslint-disable-next-line no-new-func
  return new Function('f', 'a', 'xs', 'n', `
    for (let i = 0; i < n; i++) { ${body} }`);
}

function parseArgs(argv) {
  const args = { periods: [100000, 1000000], rounds: 9 };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--periods') args.periods = argv[++i].split(',').map(Number);
    else if (argv[i] === '--rounds') args.rounds = Number(argv[++i]);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return args;
}

// The variants, each [label, loop, f, a, xs, leave], with both profilers
// started at `intervalMicros`, and the collect of both.
function setUp(intervalMicros, peer) {
  const { SpanSlot } = require('../otel/span_slot');
  const id = profiling.start({ name: 'switch-bench', samplingIntervalMicroseconds: intervalMicros });
  if (peer !== null) peer.time.start({ intervalMicros, withContexts: true });
  const collect = () => {
    profiling.collect(id);
    if (peer !== null) peer.time.stop(true);
  };
  const stop = () => {
    profiling.stop(id);
    if (peer !== null) peer.time.stop(false);
  };

  const object = {};
  const ch = tracing.contextHandle(object);
  const handles = spanIds.map((s) => tracing.spanHandle(TRACE, s));
  const spanContexts = spanIds.map((spanId) => ({ traceId: TRACE, spanId, traceFlags: 1 }));
  const labels = spanIds.map((spanId) => ({ spanId, traceId: TRACE }));
  const slot = new SpanSlot(profiling, tracing, {});
  // The slot makes its span handles now, in the same period as the ones
  // above: the ring grows only for handles made within one period, so
  // handles the slot made after a collect would reclaim the switchSpan
  // row's, and that row would time refused handles (markers) from then on.
  // (Its first switch makes the context handle and goes by ids: twice round.)
  for (let k = 0; k < 2 * SPANS; k++) slot.switchTo(spanContexts[k % SPANS]);
  slot.switchTo(null);
  const rows = [
    ['switchContext (ids)', loop('f(a, a, "' + TRACE + '", xs[i & 1023]);'), tracing.switchContext, object, spanIds, () => profiling.exitContext(object)],
    ['switchSpan (handles)', loop('f(a, a, xs[i & 1023]);'), tracing.switchSpan, ch, handles, () => tracing.switchSpan(ch, 0, 0)],
    ['manager (SpanSlot.switchTo)', loop('a.switchTo(xs[i & 1023]);'), null, slot, spanContexts, () => slot.switchTo(null)],
    ['empty switch (switchSpan(0, 0, 0))', loop('f(0, 0, 0);'), tracing.switchSpan, null, null, () => {}],
    ['enterContext + exitContext, per pair', loop('f.enterContext(a, "' + TRACE + '", xs[i & 1023]); f.exitContext(a);'), profiling, object, spanIds, () => {}],
  ];
  // (Absent from older trees, which this bench is also run against.)
  let CaptureSlot = null;
  try {
    ({ CaptureSlot } = require('../otel/capture_slot'));
  } catch {
    // No capture row.
  }
  const capture = CaptureSlot && new CaptureSlot(tracing);
  if (capture && capture.start()) {
    const captured = spanIds.map((spanId) => ({ traceId: TRACE, spanId, traceFlags: 1 }));
    for (const sc of captured) capture.switchTo(sc); // its handles too, in this period
    capture.switchTo(null);
    rows.push(['manager, per-sample capture', loop('a.switchTo(xs[i & 1023]);'), null, capture, captured, () => capture.switchTo(null)]);
  }
  if (peer !== null) rows.push(['peer time.setContext', loop('f(xs[i & 1023]);'), peer.time.setContext, null, labels, () => peer.time.setContext(undefined)]);
  // Whether every handle the switchSpan row times is still honoured.
  const handlesHeld = () => handles.every((h) => tracing.switchSpan(ch, ch, h)) && tracing.switchSpan(ch, 0, 0);
  return { rows, collect, stop, handlesHeld };
}

function benchSwitch(argv = []) {
  const args = parseArgs(argv);
  const peer = loadPeer();
  const { rows, collect, stop, handlesHeld } = setUp(1000, peer);
  console.log(`\n(d) span switch, ns per switch, 1 profiler collected every period, ${args.rounds} rounds (median / min)`);
  for (const n of args.periods) {
    const results = rows.map(() => []);
    for (let r = 0; r < args.rounds + 1; r++) {
      rows.forEach(([, run, f, a, xs, leave], k) => {
        // The first switch of a period enters; the rest switch.
        const t0 = hr();
        run(f, a, xs, n);
        const ns = Number(hr() - t0) / n;
        leave();
        collect();
        if (r > 0) results[k].push(ns);
      });
    }
    console.log(`  ${n.toLocaleString('en')} switches per period`);
    rows.forEach(([label], k) => {
      console.log(`    ${label.padEnd(38)} ${median(results[k]).toFixed(1).padStart(7)} ${Math.min(...results[k]).toFixed(1).padStart(7)}`);
    });
    const ratio = (a, b) => median(results[a].map((x, i) => x / results[b][i])).toFixed(2);
    const row = (prefix) => rows.findIndex(([label]) => label.startsWith(prefix));
    const peerRow = row('peer');
    const captureRow = row('manager, per-sample');
    console.log(`    switchSpan / switchContext:            ${ratio(1, 0)}`);
    if (peerRow >= 0) {
      console.log(`    manager / peer setContext:             ${ratio(2, peerRow)}  (aim <= 0.5)`);
      console.log(`    switchSpan / peer setContext:          ${ratio(1, peerRow)}`);
      if (captureRow >= 0) console.log(`    manager (capture) / peer setContext:   ${ratio(captureRow, peerRow)}`);
    }
  }
  if (!handlesHeld()) console.log('  (some span handles were refused during the run: the switchSpan row timed markers)');
  stop();
}

// For bench/switch-instructions.js: `n` switches of variant `k` (after a
// fixed warm-up), collected every 100,000, with sampling so sparse that the
// sampler's own instructions do not count.
function child(k, n) {
  const label = LABELS[k];
  const { rows, collect, stop } = setUp(100000, label.startsWith('peer') ? loadPeer() : null);
  const [, run, f, a, xs, leave] = rows.find(([l]) => l.startsWith(label));
  run(f, a, xs, 20000);
  leave();
  collect();
  for (let done = 0; done < n; done += 100000) {
    run(f, a, xs, Math.min(100000, n - done));
    leave();
    collect();
  }
  stop();
}

const LABELS = ['switchContext (ids)', 'switchSpan (handles)', 'manager (SpanSlot.switchTo)', 'empty switch',
  'enterContext + exitContext', 'manager, per-sample capture', 'peer time.setContext'];
module.exports = { benchSwitch, labels: () => LABELS };

if (require.main === module && process.argv[2] === '--child') child(Number(process.argv[3]), Number(process.argv[4]));
