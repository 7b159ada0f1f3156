'use strict';
// Span capture beside other users of the sampler's signal, and captures
// started by many threads at once. Each runs in a child process, since the
// faults looked for crash it: another add-on's handler put in front of the
// capture handler, a worker that alone loaded the add-on ending while its
// handler stays the process's, and threads claiming capture entries at the
// same moment.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { runNode } = require('./fixtures/run-node');

const RUN = path.join(__dirname, 'fixtures', 'capture-signal-run.js');
const canCapture = process.platform !== 'win32';

// The stand-in for another profiler's add-on, built with the system's C
// compiler; null (and the tests skipped) where there is none.
function buildPeer() {
  if (!canCapture) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'spanprof-peer-'));
  const out = path.join(dir, 'peer.node');
  const flags = ['-shared', '-fPIC', '-O1', '-o', out, path.join(__dirname, 'fixtures', 'sampler-peer', 'peer.c')];
  if (process.platform === 'darwin') flags.push('-undefined', 'dynamic_lookup');
  const env = { ...process.env };
  delete env.LD_PRELOAD; // the sanitizer runtimes are for node, not the compiler
  try {
    execFileSync(process.env.CC || 'cc', flags, { env, stdio: 'pipe' });
    return out;
  } catch {
    return null;
  }
}

async function run(...args) {
  const r = await runNode([RUN, ...args]);
  assert.strictEqual(r.signal, null, `died of ${r.signal}: ${r.stderr.slice(-2000)}`);
  assert.strictEqual(r.status, 0, r.stderr.slice(-2000));
  return JSON.parse(r.stdout);
}

function assertTaggedRun(out, where) {
  assert.ok(out.captured, `${where}: ${JSON.stringify(out)}`);
  assert.ok(out.samples >= 5, `${where}: ${JSON.stringify(out)}`);
  assert.strictEqual(out.other, 0, `${where}: ${JSON.stringify(out)}`);
  assert.ok(out.tagged >= 1 && out.tagged >= 0.5 * out.samples, `${where}: ${JSON.stringify(out)}`);
}

const peer = buildPeer();

test('a handler another add-on puts in front leaves captures off, never in a loop, and they come back with the engine\'s handler', {
  skip: !canCapture ? 'no sampler signal on Windows' : peer === null && 'no C compiler to build the peer add-on',
}, async () => {
  await Promise.all([['peer-chains', true], ['peer-alone', false]].map(async ([scenario, chains]) => {
    const out = await run(scenario, peer);
    assert.strictEqual(out.before, true, scenario);
    assert.strictEqual(out.again, false, `${scenario}: captures stay off behind another add-on's handler`);
    assert.ok(out.peerCalls >= 5, `${scenario}: the other handler keeps getting the signals: ${JSON.stringify(out)}`);
    // A handler that hands signals on keeps the engine sampling.
    if (chains) assert.ok(out.samplesBehindPeer >= 5, `${scenario}: ${JSON.stringify(out)}`);
    assertTaggedRun(out.restarted, `${scenario}, after the restart`);
  }));
});

test('samples whose signals another add-on keeps from ours have no CPU time, counted, until ours is back in front', {
  skip: !canCapture ? 'no sampler signal on Windows' : peer === null && 'no C compiler to build the peer add-on',
}, async () => {
  const out = await run('cpu-behind-peer', peer);
  const { behind, after } = out;
  assert.ok(behind.samples >= 5, JSON.stringify(out));
  assert.strictEqual(behind.withoutCpu, behind.samples, JSON.stringify(out));
  assert.strictEqual(behind.withCpu, 0, JSON.stringify(out));
  assert.ok(after.samples >= 5 && after.withCpu >= 0.5 * after.samples, JSON.stringify(out));
  assert.strictEqual(behind.outOfBounds + after.outOfBounds, 0, JSON.stringify(out));
});

test('behind another add-on\'s handler, the OpenTelemetry manager follows its spans by switches', {
  skip: !canCapture ? 'no sampler signal on Windows' : peer === null && 'no C compiler to build the peer add-on',
}, async () => {
  assertTaggedRun(await run('manager-behind-peer', peer), 'the manager behind the peer');
});

test('a worker that alone loaded the add-on ends while its handler is the process\'s: later signals still find it', { skip: !canCapture }, async () => {
  await Promise.all(['worker-capturing', 'worker-stopped'].map(async (scenario) => {
    const out = await run(scenario);
    assert.strictEqual(out.captured, true, scenario);
    assert.ok(out.samplesAfterWorker >= 5, `${scenario}: ${JSON.stringify(out)}`);
    assertTaggedRun(out.mainThread, `${scenario}, the main thread afterwards`);
  }));
});

test('workers that start capturing at the same moment each get their own samples tagged', { skip: !canCapture }, async () => {
  const out = await run('workers-at-once');
  assert.strictEqual(out.length, 14);
  for (const [k, w] of out.entries()) {
    assert.ok(w.captured, `worker ${k}: ${JSON.stringify(w)}`);
    assert.ok(w.tagged >= 1 && w.other === 0, `worker ${k}: ${JSON.stringify(out)}`);
  }
});
