'use strict';
// pprof.collectHeap: one heap collection written as pprof, the same as the
// converter makes of the script result, sharing new-sample detection with
// collectHeapProfile. The scenario runs in a child process of its own
// (test/fixtures/pprof-heap.js), because sampling starts once per process.
const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

test('collectHeap equals the converted script result and alternates with collectHeapProfile',
  { timeout: 120000 }, (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'spanprof-heap-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const file = path.join(dir, 'heap.pb.gz');
    const run = childProcess.spawnSync(process.execPath,
      ['--sampling-heap-profiler-suppress-randomness', path.join(__dirname, 'fixtures', 'pprof-heap.js'), file],
      { encoding: 'utf8' });
    assert.strictEqual(run.status, 0, run.stderr);
    const out = JSON.parse(run.stdout);
    assert.strictEqual(out.beforeStart, null, 'null before sampling started');
    assert.ok(out.first > 0);
    assert.ok(out.ok);

    const probe = childProcess.spawnSync('go', ['version'], { encoding: 'utf8' });
    if (probe.error || probe.status !== 0) {
      t.skip('go not found (Debian: apt-get install golang-go)');
      return;
    }
    const top = childProcess.spawnSync('go', ['tool', 'pprof', '-top', file], { encoding: 'utf8', timeout: 120000 });
    assert.strictEqual(top.status, 0, top.stderr);
    assert.match(top.stdout, /Type: space/);
    assert.match(top.stdout, /flat\s+flat%\s+sum%\s+cum\s+cum%/);
    assert.match(top.stdout, /\bpprofHeapLeaf\b/);
  });
