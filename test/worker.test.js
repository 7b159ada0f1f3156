'use strict';
// Every thread that loads the add-on gets its own metrics, CPU profilers,
// heap sampling and span tracking. Each scenario runs in a child process
// (test/fixtures/worker-threads.js) with --expose-gc, so that workers come
// and go without touching the test runner's threads.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawn } = require('node:child_process');

const fixture = path.join(__dirname, 'fixtures', 'worker-threads.js');
const traceIdOf = (n) => (n + 1).toString(16).padStart(4, '0').repeat(8);

function runScenario(name, env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--expose-gc', fixture, name], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, ...env },
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (status, signal) => {
      if (signal !== null || status !== 0) {
        reject(new Error(`${name}: status ${status}, signal ${signal}\n${stderr}`));
        return;
      }
      resolve(JSON.parse(stdout));
    });
  });
}

// A thread's CPU profile: its in-span samples are nearly all tagged, and
// only with its own trace.
function assertOwnSpans(what, t, traceId) {
  assert.ok(t.inSpan >= 20, `${what}: ${t.inSpan} samples in spans`);
  assert.ok(t.tagged / t.inSpan >= 0.9, `${what}: ${t.tagged} of ${t.inSpan} in-span samples tagged`);
  assert.deepStrictEqual(t.traceIds, [traceId], `${what}: trace ids of its tagged samples`);
}

test('a pool of four workers and the main thread each profile their own spans', { timeout: 120000 }, async () => {
  const out = await runScenario('pool');
  const threads = [['main', out.main], ...out.workers.map((w, i) => [`worker ${i}`, w])];
  threads.forEach(([what, t], n) => {
    const traceId = traceIdOf(n);
    assertOwnSpans(what, t, traceId);
    assert.strictEqual(t.id, 0, `${what}: its first profiler has id 0`);
    // The pprof form of its next run, compressed on the thread pool and
    // resolved on the thread's own loop.
    assert.deepStrictEqual(t.pprofTraceIds, [traceId], `${what}: pprof trace ids`);
    assert.ok(t.heapSamples > 0, `${what}: heap profile samples`);
    assert.ok(t.heapPprofBytes > 0, `${what}: pprof heap profile`);
    assert.ok(t.loopCount > 0, `${what}: loop iterations measured`);
    assert.ok(t.gcCount > 0, `${what}: collections measured`);
    assert.ok(t.loopBlocks > 0, `${what}: slow loop iterations kept`);
    assert.deepStrictEqual(t.blockTraceIds, [traceId], `${what}: spans of its slow iterations`);
  });
  assert.deepStrictEqual(out.exits, out.workers.map(() => ({ code: 0 })));
});

test('fifty workers ended mid-profile leave the main thread profiling right', { timeout: 300000 }, async () => {
  // One malloc arena: with one per thread, resident memory drifts up with
  // every new thread whatever the threads free, which would hide a leak.
  const out = await runScenario('churn', { MALLOC_ARENA_MAX: '1' });
  const expected = Array.from({ length: 50 }, (_, n) => ({ code: n % 5 === 4 ? 7 : 1 }));
  assert.deepStrictEqual(out.exits, expected, 'terminated workers exit 1, self-exiting ones 7');
  assertOwnSpans('main', out.main, traceIdOf(0));
  // Forty more workers, each with profilers, samples and spans, add little.
  // Under AddressSanitizer freed memory is held in quarantine, so resident
  // memory says nothing there; the sanitizer checks every free instead.
  if (process.env.ASAN_OPTIONS === undefined) {
    const grown = out.rssAtEnd - out.rssAfterTen;
    assert.ok(grown < 64 * 1024 * 1024, `resident memory grew ${grown >> 20} MiB`);
  }
});

test('profiler ids name the calling thread\'s profilers or none', { timeout: 120000 }, async () => {
  const out = await runScenario('ids');
  assert.deepStrictEqual(out.ids, [0, 1, 2]);
  assert.strictEqual(out.running, 3, 'the main thread runs its three profilers');
  assertOwnSpans('main', out.main, traceIdOf(0));
  assert.strictEqual(out.worker.own, 0, 'the worker\'s first profiler also has id 0');
  assert.deepStrictEqual(out.worker.others, { collect: null, stop: null, startCpuProfiler: false },
    'ids of the main thread\'s profilers name nothing in the worker');
  assert.strictEqual(out.worker.running, 1);
  assert.deepStrictEqual(out.worker.traceIds, [traceIdOf(1)]);
  assert.deepStrictEqual(out.exit, { code: 0 });
});

test('workers load together, before the main thread, and leave profilers running', { timeout: 120000 }, async (t) => {
  await t.test('sixteen workers load at once', async () => {
    const out = await runScenario('loadAtOnce');
    out.results.forEach((r, n) => {
      assert.strictEqual(r.id, 0);
      // Thirty milliseconds may give no sample on a busy machine; what
      // there is carries the worker's own trace.
      assert.ok(r.traceIds.every((id) => id === traceIdOf(n + 1)), `worker ${n}: ${r.traceIds}`);
    });
    assert.ok(out.results.some((r) => r.samples > 0), 'some worker got samples');
    assert.deepStrictEqual(out.exits, out.results.map(() => ({ code: 0 })));
  });
  await t.test('a worker loads and exits before the main thread loads', async () => {
    const out = await runScenario('workerFirst');
    assert.deepStrictEqual(out.exit, { code: 0 });
    assert.strictEqual(out.worker.id, 0);
    assertOwnSpans('main', out.main, traceIdOf(0));
  });
  await t.test('workers that never stop anything end by themselves', async () => {
    const out = await runScenario('neverStopped');
    assert.deepStrictEqual(out.exits, [{ code: 0 }, { code: 0 }, { code: 0 }]);
    assert.ok(out.loopCount > 0, 'the main thread\'s loop handles still run');
  });
});

test('heap sampling stopped in a worker goes on in the main thread', { timeout: 120000 }, async () => {
  const out = await runScenario('heapStop');
  assert.ok(out.worker.samples > 0, 'the worker sampled its own heap');
  assert.deepStrictEqual(out.exit, { code: 0 });
  assert.ok(out.mainNewSamples > 0, 'the main thread still samples after the worker stopped');
});

test('process.exit in a worker while the main thread collects', { timeout: 120000 }, async () => {
  const out = await runScenario('exitWhileCollecting');
  assert.deepStrictEqual(out.exit, { code: 3 });
  assert.ok(out.collects >= 1);
  assertOwnSpans('main', out.main, traceIdOf(0));
});

test('a worker traces with the OpenTelemetry SDK through spanprof/otel', { timeout: 120000 }, async () => {
  const out = await runScenario('otel');
  for (const [route, r] of Object.entries(out)) {
    assert.ok(r.inSpan >= 20, `${route}: ${r.inSpan} samples in spans`);
    assert.ok(r.tagged / r.inSpan >= 0.9, `${route}: ${r.tagged} of ${r.inSpan} tagged`);
    assert.strictEqual(r.foreign, 0, `${route}: no sample carries a trace the worker did not make`);
    assert.strictEqual(r.tracking, false, `${route}: tracking ends with the last profiler`);
    assert.deepStrictEqual(r.exit, { code: 0 });
  }
});
