'use strict';
// What the loop watcher adds to a span switch: tracing.switchContext between
// two spans on one context object, and enterContext + exitContext, with the
// watcher off and on, alone and beside a running CPU profiler. Every round
// measures all variants one after another, so a change in the machine's
// load falls on all of them alike; figures are medians over the rounds.
// Figures only, never asserted.
//
//   node bench/loop.js [--rounds 9]
const { profiling, tracing, loop } = require('..');

const ROUNDS = Number(process.argv[process.argv.indexOf('--rounds') + 1]) || 9;
const N = 200000;
const TRACE = '0af7651916cd43dd8448eb211c80319c';
const SPAN_A = '00f067aa0ba902b7';
const SPAN_B = '53995c3f42cd8ad8';
const hr = () => process.hrtime.bigint();
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A loop of its own per variant, so no call site sees two targets.
const switches = new Function('switchContext', 'context', 'trace', 'a', 'b', 'n', `
  for (let i = 0; i < n; i++) { switchContext(context, context, trace, (i & 1) ? a : b); }
  switchContext(context, undefined);`);
const pairs = new Function('enter', 'exit', 'context', 'trace', 'span', 'n', `
  for (let i = 0; i < n; i++) { enter(context, trace, span); exit(context); }`);

const ctx = {};
const kinds = {
  'switchContext, 2 spans': () => switches(tracing.switchContext, ctx, TRACE, SPAN_A, SPAN_B, N),
  'enterContext + exitContext': () => pairs(profiling.enterContext, profiling.exitContext, ctx, TRACE, SPAN_A, N),
};

// Two phases, each alternating the watcher off and on round by round: no
// profiler (off, a switch records nothing), then one CPU profiler running
// throughout (started once: a profiler's first period pays for faulting in
// its storage).
async function phase(withProfiler, results) {
  const id = withProfiler ? profiling.start({ name: 'loop-bench', samplingIntervalMicroseconds: 1000 }) : null;
  const label = withProfiler ? '1 profiler' : 'no profiler';
  for (let r = 0; r <= ROUNDS; r++) {
    for (const watcher of [false, true]) {
      if (watcher) loop.start({ thresholdMs: 50 });
      for (const [kindName, run] of Object.entries(kinds)) {
        run(); // warm the variant under this setup
        const t0 = hr();
        run();
        const ns = Number(hr() - t0) / N;
        if (id !== null) profiling.collect(id);
        const key = `${kindName} | ${label}, watcher ${watcher ? 'on' : 'off'}`;
        if (!results.has(key)) results.set(key, []);
        if (r > 0) results.get(key).push(ns);
      }
      loop.stop();
      loop.collect();
      // Let the loop turn between setups.
      await new Promise((resolve) => setImmediate(resolve));
    }
  }
  if (id !== null) profiling.stop(id);
}

async function main() {
  const results = new Map();
  await phase(false, results);
  await phase(true, results);
  console.log(`ns per switch (pair), median / min over ${ROUNDS} rounds of ${N} (node ${process.version})`);
  for (const [key, xs] of results) {
    console.log(`  ${key.padEnd(58)} ${median(xs).toFixed(1).padStart(7)} ${Math.min(...xs).toFixed(1).padStart(7)}`);
  }
  for (const label of ['no profiler', '1 profiler']) {
    for (const kind of Object.keys(kinds)) {
      const off = results.get(`${kind} | ${label}, watcher off`);
      const on = results.get(`${kind} | ${label}, watcher on`);
      const diff = median(on.map((x, i) => x - off[i]));
      console.log(`  ${kind}, ${label}: watcher on - off ${diff.toFixed(1)} ns (median of per-round differences)`);
    }
  }
}

main();
