'use strict';
// A process that ends while CPU profilers run, heap sampling is on and
// metrics are started ends with its own status, never by a signal or an
// engine abort, however it ends.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const fixture = path.join(__dirname, 'fixtures', 'robust-exit.js');

function run(mode, parts) {
  const args = [fixture, mode];
  if (parts) args.push(parts);
  return spawnSync(process.execPath, args, { encoding: 'utf8', timeout: 60000 });
}

const cases = [
  // mode, what is left running, expected status
  ['exit', undefined, 7],
  ['throw', undefined, 1],
  ['drain', undefined, 0],
  ['code', undefined, 5],
  ['stopped', undefined, 0],
  ['drain', 'heap', 0],
  ['drain', 'cpu', 0],
  ['drain', 'metrics', 0],
  ['drain', 'heap,cpu', 0],
  ['exit', 'heap', 7],
  ['throw', 'cpu', 1],
];

test('the process exits with its own status whatever is left running', () => {
  for (const [mode, parts, status] of cases) {
    const label = `${mode} with ${parts || 'everything'} running`;
    // Teardown faults need not show on every run; each case is run twice.
    for (let round = 0; round < 2; round++) {
      const r = run(mode, parts);
      assert.strictEqual(r.signal, null, `${label}: killed by ${r.signal}\n${r.stderr}`);
      assert.strictEqual(r.status, status, `${label}: status ${r.status}\n${r.stderr}`);
      assert.doesNotMatch(r.stderr, /Fatal error|Check failed|Segmentation/, label);
      if (mode === 'throw') assert.match(r.stderr, /robust-exit: uncaught on purpose/, label);
    }
  }
});
