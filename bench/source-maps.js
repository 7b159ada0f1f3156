'use strict';
// What `sourceMaps` adds to pprof.collectCpu: a 10 s run over a bundled,
// minified script (esbuild, external map) of about 2,000 distinct functions,
// collected with and without mapping. The mapping step is also timed alone
// on that run's bytes, many times over, with the map loaded; and the first
// load of the map (reading and decoding it) apart, in the sync and async
// forms. Not a test: nothing is asserted.
//
//   node --no-turbo-inlining bench/source-maps.js [functions] [seconds]
//
// Inlining is off so that every generated function keeps a frame of its own.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { profiling, pprof } = require('../');
const makePprof = require('../lib/pprof_collect');
const binding = require('../build/Release/spanprof.node');
const { SourceMapper } = require('../lib/source_mapper');
const { viewProfile } = require('../test/fixtures/pprof-view');

const FUNCTIONS = Number(process.argv[2]) || 2000;
const SECONDS = Number(process.argv[3]) || 10;
const GROUPS = 40;
const REPEATS = 200;

// Modules of functions that each spin a little, called group by group, so
// that every sample's stack is driver -> group -> function.
function writeSources(dir) {
  const perGroup = Math.ceil(FUNCTIONS / GROUPS);
  const entry = [];
  for (let g = 0; g < GROUPS; g++) {
    const lines = ['export const sink: number[] = [0];'];
    const names = [];
    for (let i = 0; i < perGroup; i++) {
      const name = `compute_${g}_${i}`;
      names.push(name);
      lines.push(`export function ${name}(until: number): number {`,
        '  let n = 0;',
        `  while (Date.now() < until) n = (n * 31 + ${i}) % 1000003;`,
        '  return n;', '}');
    }
    lines.push(`export function runGroup${g}(millis: number): number {`,
      '  let total = 0;',
      ...names.map((n) => `  total += ${n}(Date.now() + millis);`),
      '  return total;', '}');
    fs.writeFileSync(path.join(dir, `group${g}.ts`), lines.join('\n'));
    entry.push(`import { runGroup${g} } from './group${g}';`);
  }
  entry.push('export function runAll(millis: number): number {', '  let total = 0;',
    ...Array.from({ length: GROUPS }, (_, g) => `  total += runGroup${g}(millis);`), '  return total;', '}');
  fs.writeFileSync(path.join(dir, 'entry.ts'), entry.join('\n'));
}

function bundle(dir) {
  require('esbuild').buildSync({
    entryPoints: [path.join(dir, 'entry.ts')],
    bundle: true,
    minify: true,
    sourcemap: true,
    platform: 'node',
    format: 'cjs',
    outfile: path.join(dir, 'out', 'bundle.js'),
    logLevel: 'warning',
  });
  return path.join(dir, 'out', 'bundle.js');
}

const ms = (ns) => Number(ns) / 1e6;
const hr = () => process.hrtime.bigint();

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(3)} ms, p10 ${at(0.1).toFixed(3)}, p90 ${at(0.9).toFixed(3)}`;
}

// One run of SECONDS over all the functions.
function profileRun(mod, name) {
  const id = profiling.start({ name, samplingIntervalMicroseconds: 1000 });
  const perCall = (SECONDS * 1000) / FUNCTIONS;
  const end = Date.now() + SECONDS * 1000;
  while (Date.now() < end) mod.runAll(perCall);
  return id;
}

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'spanprof-bench-maps-'));
  try {
    writeSources(dir);
    const script = bundle(dir);
    const mapBytes = fs.statSync(`${script}.map`).size;
    const mod = require(script);
    console.log(`bundle ${fs.statSync(script).size} bytes, map ${mapBytes} bytes, ${FUNCTIONS} functions, ${SECONDS} s runs`);

    // Real collects: the same kind of run without and with mapping (the
    // shared mapper loads the map in the warm-up collect first).
    mod.runAll(1);
    const warm = profileRun(mod, 'warm');
    pprof.stopCpu(warm, { sourceMaps: true });
    for (const sourceMaps of [false, true, false, true]) {
      const id = profileRun(mod, `run-${sourceMaps}`);
      const started = hr();
      const result = pprof.collectCpu(id, { sourceMaps });
      const wall = ms(hr() - started);
      const bytes = pprof.stopCpu(id, { gzip: false });
      void bytes;
      console.log(`collectCpu sourceMaps=${sourceMaps}: ${wall.toFixed(2)} ms (processing step ${ms(result.profilerProcessingStepDuration).toFixed(2)} ms), ${result.profile.length} gzipped bytes`);
    }

    // The mapping step alone on one run's bytes: collectCpu over a stand-in
    // run that returns them, with and without mapping, gzip off and on.
    const id = profileRun(mod, 'bytes');
    const raw = binding.pprof.stopCpu(id, true);
    const distinct = viewProfile(raw).locations;
    const samples = viewProfile(raw).samples.length;
    const fake = makePprof({ ...binding.pprof, collectCpu: () => ({ profile: raw, profilerStartDuration: 0, profilerStopDuration: 0, profilerProcessingStepDuration: 0 }) });
    console.log(`profile of ${samples} samples, ${distinct} distinct frames, ${raw.length} bytes`);
    const mapper = new SourceMapper();
    for (const gzip of [false, true]) {
      const times = { off: [], on: [] };
      for (let i = 0; i < REPEATS; i++) {
        for (const key of i % 2 === 0 ? ['off', 'on'] : ['on', 'off']) {
          const started = hr();
          fake.collectCpu(0, { gzip, sourceMaps: key === 'on' ? mapper : false });
          times[key].push(ms(hr() - started));
        }
      }
      console.log(`  gzip=${gzip} without mapping: ${stats(times.off)}`);
      console.log(`  gzip=${gzip} with mapping (map loaded): ${stats(times.on)}`);
    }

    // The first load, apart: a fresh mapper each time.
    const firstSync = [];
    const firstAsync = [];
    for (let i = 0; i < 10; i++) {
      let started = hr();
      fake.collectCpu(0, { gzip: false, sourceMaps: new SourceMapper() });
      firstSync.push(ms(hr() - started));
      started = hr();
      await fake.collectCpuAsync(0, { gzip: false, sourceMaps: new SourceMapper() });
      firstAsync.push(ms(hr() - started));
    }
    console.log(`first load, sync (read + decode + map): ${stats(firstSync)}`);
    console.log(`first load, async (fs.promises read + decode + map): ${stats(firstAsync)}`);
    globalThis.gc?.();
    const before = process.memoryUsage().heapUsed;
    const keep = new SourceMapper();
    keep.mapFrame({ file: script, name: 'x', line: 1, column: 1 });
    globalThis.gc?.();
    console.log(`decoded map: cache weight ${(keep.cacheBytes / 1048576).toFixed(1)} MiB, heap growth ~${((process.memoryUsage().heapUsed - before) / 1048576).toFixed(1)} MiB`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main();
