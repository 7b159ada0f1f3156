'use strict';
// Calls every function with random, often hostile, arguments in a child
// process for a few seconds each: only documented messages and the caller's
// own exceptions may come out, the process must not crash, and profiling
// must still tag samples correctly afterwards. One run uses a fixed seed,
// the other a fresh one (SPANPROF_FUZZ_SEED replays a failure).
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { runNode } = require('./fixtures/run-node');

const fixture = path.join(__dirname, 'fixtures', 'robust-fuzz.js');
const budgetMs = Number(process.env.SPANPROF_FUZZ_MS || 3000);

function fuzz(seed) {
  return runNode(['--expose-gc', fixture, String(seed), String(budgetMs)])
    .then((r) => ({ seed, ...r }));
}

test('random calls of every function leave the module working', async () => {
  const fresh = Number(process.env.SPANPROF_FUZZ_SEED) || (Date.now() % 1000000007);
  const runs = await Promise.all([fuzz(1), fuzz(fresh)]);
  for (const r of runs) {
    const replay = `replay with SPANPROF_FUZZ_SEED=${r.seed}`;
    assert.strictEqual(r.signal, null, `seed ${r.seed}: killed by ${r.signal} (${replay})\n${r.stderr}`);
    const last = r.stdout.trim().split('\n').pop() || '{}';
    const report = JSON.parse(last);
    assert.strictEqual(report.unexpected, undefined,
      `seed ${r.seed}: ${report.fn} threw ${report.unexpected} (${replay})`);
    assert.deepStrictEqual(report.failures, [], `seed ${r.seed} (${replay})`);
    assert.strictEqual(r.status, 0, `seed ${r.seed}: status ${r.status} (${replay})\n${r.stderr}`);
    assert.ok(report.calls > 100, `seed ${r.seed}: only ${report.calls} calls`);
  }
});
