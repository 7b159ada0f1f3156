'use strict';
// Runs every benchmark in turn, each in its own process so that one's heap,
// profilers and loop handles do not colour the next. Figures are printed,
// never asserted: the machines are shared and noisy.
//
//   npm run bench [-- metrics heap profiling otel]
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const suites = {
  metrics: ['metrics.js'],
  heap: ['--expose-gc', 'heap.js'],
  profiling: ['profiling.js'],
  collect: ['collect.js'],
  'source-maps': ['--no-turbo-inlining', '--expose-gc', 'source-maps.js'],
  loop: ['loop.js'],
  // Long (minutes) and installs a peer profiler into a cache: by name only.
  otel: ['otel.js'],
};
const byDefault = ['metrics', 'heap', 'profiling'];

const wanted = process.argv.slice(2);
const names = wanted.length > 0 ? wanted : byDefault;
let failed = false;
for (const name of names) {
  const args = suites[name];
  if (!args) {
    console.error(`unknown benchmark ${name}; one of ${Object.keys(suites).join(', ')}`);
    process.exit(2);
  }
  console.log(`\n## ${name}`);
  const script = args.map((a) => (a.endsWith('.js') ? path.join(__dirname, a) : a));
  const { status } = spawnSync(process.execPath, script, { stdio: 'inherit' });
  if (status !== 0) failed = true;
}
process.exit(failed ? 1 : 0);
