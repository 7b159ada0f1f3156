'use strict';
// A termination (here a vm timeout) that fires while an options parser reads
// a getter is passed on: it is never turned into the parser's own catchable
// error, so the script does not run past its time limit.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

test('a vm timeout inside an option getter ends the script', () => {
  const fixture = path.join(__dirname, 'fixtures', 'option-termination.js');
  const r = spawnSync(process.execPath, [fixture], { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(r.status, 0, r.stderr);
  const { results, usable } = JSON.parse(r.stdout);
  assert.strictEqual(results.length, 12);
  for (const c of results) {
    const label = `${c.fn} with a spinning ${c.key} getter`;
    assert.strictEqual(c.outcome, 'ERR_SCRIPT_EXECUTION_TIMEOUT', label);
    assert.strictEqual(c.caught, null, `${label}: the script caught ${c.caught}`);
    assert.strictEqual(c.ranOn, false, `${label}: the script ran on past its timeout`);
  }
  assert.ok(usable, 'profiling works after the terminations');
});
