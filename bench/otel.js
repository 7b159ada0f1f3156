'use strict';
// What OpenTelemetry span tagging costs a service, against stock
// OpenTelemetry (B):
//   C   spanprof/otel with CPU profiling at 1 ms, collected every second,
//       on the host's default route ('frames' from Node.js 24, 'hooks' below)
//   CH  (on request) C on the 'hooks' route
//   CF  (on request) C on the 'frames' route (below Node.js 24 without
//       --experimental-async-context-frame, the manager falls back to the hooks)
//   CS  (on request) the hooks route with per-sample span capture (spanCapture: true)
//   CL  (on request) C with the loop watcher on (loop.start, threshold
//       50 ms), its blocks collected every second with the profile
//   W   (on request) spanprof/otel with the loop watcher alone, no CPU
//       profiler: the manager tracks spans for the watcher
//   C2  spanprof/otel with no profiler running
//   D   the peer time profiler at 1 ms with a per-sample span context,
//       collected every second (installed on demand into a cache folder)
//   P   (on request) spanprof's profiler alone, collected every second,
//       with the stock context manager: no tagging
// Each round runs B and one other configuration at the same time, each server
// and its load process on CPUs of their own (taskset), so that the machine's
// drift falls on both (pinned with --cpus, B swapping CPUs with its partner
// every round; unpinned by default, which the scheduler evens out better on
// a shared machine). Rounds cycle through the configurations; each measures
// several windows. The figure is server CPU per request as the median over
// all windows of the ratio to B.
// Figures only, never asserted.
//
//   node bench/otel.js [--rounds N] [--windows N] [--seconds S] [--configs C,C2,D] [--cpus LIST/LIST/LIST/LIST] [--short]
// (--configs C,CL: what the loop watcher adds to C.)
// (--configs B runs B against itself: the noise floor of the method.)

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const PEER = '@datadog/pprof@5.20.1';
const PEER_DIR = path.join(os.homedir(), '.cache', 'spanprof', 'peers');

function parseArgs(argv) {
  const cpus = os.cpus().length;
  const args = {
    rounds: 3, windows: 6, seconds: 2, warm: 3, configs: ['C', 'C2', 'D'],
    cpus: null,
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--rounds') args.rounds = Number(argv[++i]);
    else if (a === '--seconds') args.seconds = Number(argv[++i]);
    else if (a === '--configs') args.configs = argv[++i].split(',');
    else if (a === '--cpus') args.cpus = argv[++i].split('/');
    else if (a === '--windows') args.windows = Number(argv[++i]);
    else if (a === '--short') { args.rounds = 1; args.windows = 3; args.seconds = 1; args.warm = 2; }
    else throw new Error(`unknown argument ${a}`);
  }
  if (!(args.rounds >= 1 && args.rounds <= 50)) throw new Error('--rounds must be 1..50');
  if (!(args.seconds > 0 && args.seconds <= 60)) throw new Error('--seconds must be in (0, 60]');
  if (!(args.windows >= 1 && args.windows <= 50)) throw new Error('--windows must be 1..50');
  for (const c of args.configs) if (!['B', 'C', 'CH', 'CF', 'CS', 'CL', 'W', 'C2', 'D', 'P'].includes(c)) throw new Error(`unknown configuration ${c}`);
  if (args.cpus !== null && args.cpus.length !== 4) throw new Error('--cpus takes four CPU lists: serverB/serverX/loadB/loadX');
  return args;
}

function hasTaskset() {
  return childProcess.spawnSync('taskset', ['-c', '0', 'true']).status === 0;
}

function ensurePeer() {
  const marker = path.join(PEER_DIR, 'node_modules', '@datadog', 'pprof', 'package.json');
  if (fs.existsSync(marker)) return true;
  console.log(`installing ${PEER} into ${PEER_DIR} for configuration D`);
  fs.mkdirSync(PEER_DIR, { recursive: true });
  const run = childProcess.spawnSync('npm', ['install', '--prefix', PEER_DIR, '--no-save', '--no-audit', '--no-fund', PEER],
    { stdio: 'inherit', timeout: 300000 });
  return run.status === 0 && fs.existsSync(marker);
}

function spawnPinned(cpu, args, useTaskset) {
  const stdio = ['ignore', 'inherit', 'inherit', 'ipc'];
  const env = { ...process.env, NODE_OPTIONS: '' };
  if (useTaskset && cpu !== undefined) return childProcess.spawn('taskset', ['-c', String(cpu), process.execPath, ...args], { stdio, env });
  return childProcess.spawn(process.execPath, args, { stdio, env });
}

function nextMessage(child, cmd) {
  return new Promise((resolve, reject) => {
    const onMessage = (msg) => { if (msg.cmd === cmd) { cleanup(); resolve(msg); } };
    const onExit = (code) => { cleanup(); reject(new Error(`child exited with ${code} before '${cmd}'`)); };
    const cleanup = () => { child.off('message', onMessage); child.off('exit', onExit); };
    child.on('message', onMessage);
    child.on('exit', onExit);
  });
}

// Loop iterations per microsecond of the servers' own work functions.
async function calibrate() {
  const child = spawnPinned(undefined, [path.join(__dirname, 'otel', 'server.js'),
    JSON.stringify({ config: 'calibrate', iterationsPerMicrosecond: 1 })], false);
  const { iterationsPerMicrosecond } = await nextMessage(child, 'calibrated');
  return iterationsPerMicrosecond;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One round: B and `config` side by side, measured over `windows` windows
// of `seconds` each after the warm-up; returns the pairs of reports.
async function pair(config, args, perUs, swap, useTaskset) {
  const [c0, c1, c2, c3] = args.cpus || [];
  const places = swap ? [[c1, c3], [c0, c2]] : [[c0, c2], [c1, c3]];
  const configs = ['B', config];
  const servers = configs.map((name, i) => spawnPinned(places[i][0],
    [path.join(__dirname, 'otel', 'server.js'), JSON.stringify({ config: name, iterationsPerMicrosecond: perUs, peerDir: PEER_DIR })],
    useTaskset));
  const loads = [];
  try {
    const ports = await Promise.all(servers.map((s) => nextMessage(s, 'listening')));
    const total = args.warm + args.windows * args.seconds + 3;
    ports.forEach((p, i) => loads.push(spawnPinned(places[i][1], [path.join(__dirname, 'otel', 'load.js'), String(p.port), String(total)], useTaskset)));
    await sleep(args.warm * 1000);
    const windows = [];
    for (let w = 0; w < args.windows; w++) {
      servers.forEach((s) => s.send({ cmd: 'measure' }));
      await sleep(args.seconds * 1000);
      const reports = await Promise.all(servers.map((s) => { const r = nextMessage(s, 'report'); s.send({ cmd: 'report' }); return r; }));
      windows.push({ B: reports[0], X: reports[1] });
    }
    return windows;
  } finally {
    for (const s of servers) if (s.connected) s.send({ cmd: 'exit' });
    for (const l of loads) l.kill();
    await Promise.all([...servers, ...loads].map((c) => (c.exitCode !== null || c.signalCode !== null ? null : new Promise((r) => c.once('exit', r)))));
  }
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); const m = s.length >> 1; return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2; };
const quartiles = (xs) => { const s = [...xs].sort((a, b) => a - b); return [s[Math.floor((s.length - 1) / 4)], s[Math.ceil((3 * (s.length - 1)) / 4)]]; };
const perRequest = (r) => r.cpuMicros / Math.max(1, r.requests);
const share = (part, whole) => (whole === 0 ? '   -  ' : `${((100 * part) / whole).toFixed(1).padStart(5)}%`);

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const useTaskset = args.cpus !== null && hasTaskset();
  if (args.configs.includes('D') && !ensurePeer()) {
    console.log(`could not install ${PEER}; configuration D left out`);
    args.configs = args.configs.filter((c) => c !== 'D');
  }
  const perUs = await calibrate();
  console.log(`Node ${process.version}; per configuration ${args.rounds} rounds of ${args.windows} windows of ${args.seconds} s after ${args.warm} s of warm-up; ` +
    `${useTaskset ? `servers and loads pinned to CPUs ${args.cpus.join(' / ')}` : 'not pinned to CPUs'}; ${perUs.toFixed(0)} loop iterations per µs`);
  console.log('configuration   CPU/request vs B (median, quartiles)          B µs/req  X µs/req   req/s X   in-span samples tagged  untraced tagged  collecting');
  // Rounds go through every configuration in turn, so that a slow stretch of
  // the machine falls on all of them alike.
  const runs = Object.fromEntries(args.configs.map((c) => [c, []]));
  for (let round = 0; round < args.rounds; round++) {
    for (const config of args.configs) runs[config].push(...await pair(config, args, perUs, round % 2 === 1, useTaskset));
  }
  const summary = {};
  for (const config of args.configs) {
    const rows = runs[config];
    const ratios = rows.map((r) => perRequest(r.X) / perRequest(r.B));
    const t = rows.reduce((a, r) => {
      for (const k of Object.keys(a)) a[k] += r.X.tally[k];
      return a;
    }, { spanSamples: 0, spanTagged: 0, untracedSamples: 0, untracedTagged: 0, collectNanos: 0 });
    const m = median(ratios);
    summary[config] = m;
    const bUs = median(rows.map((r) => perRequest(r.B)));
    const xUs = median(rows.map((r) => perRequest(r.X)));
    const rps = median(rows.map((r) => r.X.requests / args.seconds));
    const profiled = config !== 'B' && config !== 'C2' && config !== 'W';
    const tagging = profiled ? `${share(t.spanTagged, t.spanSamples)} of ${String(t.spanSamples).padStart(6)}` : '      (no profiler)';
    const collectShare = (100 * t.collectNanos) / (rows.length * args.seconds * 1e9);
    const outside = profiled ? `${share(t.untracedTagged, t.untracedSamples)} of ${String(t.untracedSamples).padStart(5)}   ${collectShare.toFixed(2)}%` : '';
    const q = quartiles(ratios);
    console.log(`${config.padEnd(15)} ${m.toFixed(3)} (quartiles ${q[0].toFixed(3)}..${q[1].toFixed(3)}, n=${ratios.length})` +
      `                 ${bUs.toFixed(1).padStart(8)}  ${xUs.toFixed(1).padStart(8)}  ${rps.toFixed(0).padStart(8)}   ${tagging}     ${outside}`);
  }
  if (summary.C !== undefined && summary.D !== undefined) console.log(`C - D = ${(summary.C - summary.D).toFixed(3)}`);
}

main().catch((err) => {
  console.error(`bench/otel: ${err.stack || err}`);
  process.exit(1);
});
