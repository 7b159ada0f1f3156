'use strict';
// User-space instructions per event-loop iteration and per forced minor GC,
// bare and with metrics.start. Each figure is the difference between a long
// and a short run divided by the difference in length, so start-up cancels.
// Counts come from `perf stat -e instructions:u` where the CPU exposes the
// counter, otherwise from valgrind's callgrind (slow but exact).
// Usage: node bench/metrics-instructions.js [perf|callgrind]
const { spawn, spawnSync } = require('child_process');
const path = require('path');

const bench = path.join(__dirname, 'metrics.js');
const CASES = [
  { workload: 'ring', sizes: [20000, 120000], unit: 'setImmediate iteration', flags: [] },
  { workload: 'minor', sizes: [200, 1200], unit: 'forced minor GC', flags: ['--expose-gc'] },
];

function perfWorks() {
  const r = spawnSync('perf', ['stat', '-x,', '-e', 'instructions:u', 'true'], { encoding: 'utf8' });
  return r.status === 0 && /^\d+,/m.test(r.stderr);
}

function command(tool, args) {
  if (tool === 'perf') return ['perf', ['stat', '-x,', '-e', 'instructions:u', process.execPath, ...args]];
  return ['valgrind', ['--tool=callgrind', '--callgrind-out-file=/dev/null', '--smc-check=all-non-file',
    process.execPath, ...args]];
}

function parse(tool, stderr) {
  const m = tool === 'perf' ? /^(\d+),/m.exec(stderr) : /Collected : (\d+)/.exec(stderr);
  if (!m) throw new Error(`no count in: ${stderr.slice(-500)}`);
  return Number(m[1]);
}

function count(tool, args) {
  const [cmd, argv] = command(tool, args);
  return new Promise((resolve, reject) => {
    const p = spawn(cmd, argv, { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    p.on('close', () => { try { resolve(parse(tool, err)); } catch (e) { reject(e); } });
  });
}

async function main() {
  const tool = process.argv[2] || (perfWorks() ? 'perf' : 'callgrind');
  console.log(`node ${process.version}, counts from ${tool}`);
  for (const c of CASES) {
    const per = {};
    await Promise.all(['bare', 'metrics'].map(async (mode) => {
      const [small, large] = await Promise.all(c.sizes.map((n) =>
        count(tool, [...c.flags, bench, '--child', c.workload, mode, String(n)])));
      per[mode] = (large - small) / (c.sizes[1] - c.sizes[0]);
    }));
    const extra = (per.metrics / per.bare - 1) * 100;
    console.log(`${c.unit}: bare ${per.bare.toFixed(0)}, metrics ${per.metrics.toFixed(0)} instructions (${extra >= 0 ? '+' : ''}${extra.toFixed(2)}%)`);
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
