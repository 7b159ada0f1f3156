'use strict';
// Garbage collections forced inside span switches (ids whose string
// conversion runs gc()), inside option reads and, through engine flags that
// make the collector run and move objects often, inside collect while it
// builds its result: the samples must still be tagged with the right spans
// and every result must keep its shape.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { runNode } = require('./fixtures/run-node');

const fixture = path.join(__dirname, 'fixtures', 'robust-gc.js');

function run(flags) {
  return runNode(['--expose-gc', ...flags, fixture, '120']).then((r) => ({ flags, ...r }));
}

test('forced and stressed collections do not corrupt tags or results', async () => {
  const runs = await Promise.all([
    run(['--max-semi-space-size=1', '--stress-compaction']),
    run(['--stress-incremental-marking', '--stress-scavenge=20']),
  ]);
  for (const r of runs) {
    const label = r.flags.join(' ');
    assert.strictEqual(r.signal, null, `${label}: killed by ${r.signal}\n${r.stderr}`);
    const report = JSON.parse(r.stdout.trim().split('\n').pop() || '{}');
    assert.deepStrictEqual(report.failures, [], `${label}: ${JSON.stringify(report.counts)}`);
    assert.strictEqual(r.status, 0, `${label}\n${r.stderr}`);
  }
});
