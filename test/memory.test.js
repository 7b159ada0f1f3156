'use strict';
// What profilers keep in memory: an idle profiler holds no storage and no
// engine profiler, and a collect gives back what a burst of contexts and
// spans took. Each scenario runs in a fresh process.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const fixture = path.join(__dirname, 'fixtures', 'memory-bounds.js');
// Under AddressSanitizer freed memory waits in a quarantine before it goes
// back to the system; without one, what the add-on frees shows at once.
const env = {
  ...process.env,
  ASAN_OPTIONS: [process.env.ASAN_OPTIONS, 'quarantine_size_mb=0'].filter(Boolean).join(':'),
};
const measure = (mode) => JSON.parse(execFileSync(process.execPath, [fixture, mode],
  { encoding: 'utf8', timeout: 60000, env }));

test('500 profilers started and stopped keep next to nothing', () => {
  const { before, after } = measure('names');
  // Each used to keep a 64 MiB arena (1.6 MB of it written) and an engine
  // profiler: +770 MiB resident and +32 GiB virtual.
  assert.ok(after.native - before.native < 64,
    `resident size grew by ${after.native - before.native} MiB`);
  if (before.virtual !== null) {
    assert.ok(after.virtual - before.virtual < 1024,
      `virtual size grew by ${after.virtual - before.virtual} MiB`);
  }
});

test('a few quiet collect periods give back what a burst of contexts and spans took', () => {
  // Storage stays for the next few periods (a busy service would fault it
  // in again at once), and no longer.
  const { before, peak, after } = measure('burst');
  const burst = peak.native - before.native;
  assert.ok(burst > 100, `the burst should take memory; it took ${burst} MiB`);
  const kept = after.native - before.native;
  assert.ok(kept < burst * 0.3, `${kept} of the burst's ${burst} MiB stayed after five collects`);
});

test('storage and engine profiler outlive script that an export runs', () => {
  // A setter reached from the export starts, collects and stops the same
  // profiler; freeing the storage or the profile under the export crashes.
  const script = path.join(__dirname, 'fixtures', 'reentrant-stop.js');
  const out = JSON.parse(execFileSync(process.execPath, [script],
    { encoding: 'utf8', timeout: 60000 }));
  for (const o of out.outcomes) assert.ok(o === null || o[0], 'a result with stacktraces');
  assert.ok(out.lastWorks, 'the profiler works afterwards');
});
