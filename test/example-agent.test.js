'use strict';
// examples/agent.js runs as a user would copy it: every period a gzipped
// CPU profile whose samples carry the request spans, a line of metrics, and
// the loop's slow iterations as spans linked to the requests that ran in them.
const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { viewProfile } = require('./fixtures/pprof-view');

const agent = path.join(__dirname, '..', 'examples', 'agent.js');

test('the example agent writes profiles, metrics and loop-block spans every period', (t) => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'spanprof-agent-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  const run = childProcess.spawnSync(process.execPath,
    [agent, '--period-ms=250', '--run-ms=1200', `--out=${out}`], { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(run.status, 0, run.stderr);
  assert.strictEqual(run.stderr, '', 'no warning');

  const lines = (file) => fs.readFileSync(path.join(out, file), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  const spans = lines('spans.jsonl');
  const requests = new Set(spans.filter((s) => s.name === 'GET /work').map((s) => s.spanId));
  assert.ok(requests.size > 0);

  // The periods, and the final one at stop.
  const profiles = fs.readdirSync(out).filter((f) => /^cpu-.*\.pb\.gz$/.test(f));
  assert.ok(profiles.length >= 3, `${profiles.length} profiles`);
  const tagged = profiles.flatMap((f) => viewProfile(fs.readFileSync(path.join(out, f))).samples)
    .filter((s) => s.labels.span_id !== undefined);
  assert.ok(tagged.length > 0, 'samples in request spans');
  for (const s of tagged) assert.ok(requests.has(s.labels.span_id), 'a sample names a request span');

  const periods = lines('metrics.jsonl');
  assert.strictEqual(periods.length, profiles.length, 'one line of metrics per profile');
  for (const m of periods) assert.ok(m.eventLoopLagMaxMs > 0 && Number.isInteger(m.gcCount), JSON.stringify(m));

  // Every fifth request blocks the loop for 80 ms, over the 50 ms threshold.
  const blocks = spans.filter((s) => s.name === 'event loop block');
  assert.ok(blocks.length > 0);
  assert.ok(blocks.some((b) => b.links.some((id) => requests.has(id))), 'a block links the request that ran in it');
  for (const b of blocks) assert.ok(b.attributes['spanprof.loop.busy_ms'] >= 50);
});
