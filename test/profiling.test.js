'use strict';
// Profiling runs: the state table, the alternating run titles, the result
// objects and the frames of the export.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { setTimeout: sleep } = require('node:timers/promises');
const { profiling } = require('../');
const { spin } = require('./fixtures/profiling-work');

const options = (name, extra = {}) => ({ name, samplingIntervalMicroseconds: 1000, ...extra });
const wallNanos = () => BigInt(Date.now()) * 1000000n;
const MS = 1000000n;
const CPU_CLOCK = process.platform !== 'win32';

function assertResult(result, withDurations) {
  assert.ok(result !== null && typeof result === 'object', 'a result object');
  // CPU time is measured where the platform has a per-thread CPU clock.
  const keys = ['stacktraces', 'startTimeNanos', ...(CPU_CLOCK ? ['samplesWithoutCpuTime', 'nonJsThreadsCpuNanos'] : [])];
  if (withDurations) {
    keys.push('profilerStartDuration', 'profilerStopDuration', 'profilerProcessingStepDuration');
  }
  assert.deepStrictEqual(Object.keys(result), keys);
  assert.ok(Array.isArray(result.stacktraces));
  // Whole microseconds since the epoch, in nanoseconds.
  assert.match(result.startTimeNanos, /^[1-9][0-9]*000$/);
  for (const key of keys.slice(2)) {
    assert.strictEqual(typeof result[key], 'number');
    assert.ok(result[key] >= 0, key);
  }
}

test('without a profiler, or with no argument, calls act on id 0', () => {
  const script = path.join(__dirname, 'fixtures', 'profiling-fresh.js');
  const out = JSON.parse(execFileSync(process.execPath, [script], { encoding: 'utf8' }));
  assert.deepStrictEqual(out, {
    conversionsWithoutProfiler: 0,
    noProfiler: { startCpuProfiler: false, stop: null, collect: null },
    ids: [0, 1],
    startNoArgument: true,
    startSecondAgain: true,
    collectNoArgument: true,
    stopNoArgument: true,
    stopSecond: true,
    stopAgain: null,
    conversionsWithIdleProfiler: 2,
    throwingId: ['caller', 'caller', 'caller'],
    firstStillRunning: true,
  });
});

test('state table: null, false and the already-running error', () => {
  const id = profiling.getOrCreateCpuProfiler(options('states'));
  assert.strictEqual(profiling.stop(id), null, 'idle');
  assert.strictEqual(profiling.collect(id), null, 'idle');
  for (const unknown of [12345, -1]) {
    assert.strictEqual(profiling.stop(unknown), null);
    assert.strictEqual(profiling.collect(unknown), null);
    assert.strictEqual(profiling.startCpuProfiler(unknown), false);
  }

  assert.strictEqual(profiling.startCpuProfiler(id), true);
  assert.strictEqual(profiling.startCpuProfiler(id), false);
  assert.throws(() => profiling.start(options('states')),
    { name: 'Error', message: 'CpuProfiler: profiler already running.' });
  // The first run went on untouched.
  assertResult(profiling.collect(id), true);
  assertResult(profiling.stop(id), false);

  assert.strictEqual(profiling.stop(id), null, 'stopped');
  assert.strictEqual(profiling.collect(id), null, 'stopped');
  assert.strictEqual(profiling.startCpuProfiler(id), true, 'startable again');
  assertResult(profiling.stop(id), false);
  assert.strictEqual(profiling.start(options('states')), id, 'start finds it by name');
  assertResult(profiling.stop(id), false);
});

// The engine returns a profile only for the title it is recording, so every
// collect and stop below gets a profile only if the titles alternate as
// they should, and each result covers exactly the time of its own run.
// `spinMs` is the work done in each run.
async function alternateRuns(spinMs) {
  const calls = [];
  const call = (fn) => {
    const before = wallNanos();
    const value = fn();
    calls.push({ before, after: wallNanos(), value });
    return value;
  };
  const work = async () => {
    spin.spinPad(spinMs);
    await sleep(5);
  };
  const id = call(() => profiling.start(options('titles')));   // 0: titles-0
  await work();
  call(() => profiling.collect(id));  // 1: starts titles-1, stops titles-0
  await work();
  call(() => profiling.collect(id));  // 2: starts titles-0, stops titles-1
  await work();
  call(() => profiling.stop(id));     // 3: stops titles-0
  call(() => profiling.startCpuProfiler(id));  // 4: titles-0 again
  await work();
  call(() => profiling.collect(id));  // 5: starts titles-1, stops titles-0
  await work();
  call(() => profiling.stop(id));     // 6: stops titles-1
  call(() => profiling.start(options('titles')));  // 7: titles-1 again
  await work();
  call(() => profiling.stop(id));     // 8: stops titles-1
  return calls;
}

test('runs alternate between two titles and each result holds its own run', async () => {
  const runs = [[0, 1], [1, 2], [2, 3], [4, 5], [5, 6], [7, 8]];
  // A loaded machine can starve a run's spin of samples: try again, longer.
  let calls;
  for (let attempt = 1; attempt <= 4; attempt++) {
    calls = await alternateRuns(50 * attempt);
    if (runs.every(([, ended]) => calls[ended].value?.stacktraces?.length >= 3)) break;
  }
  const id = calls[0].value;
  assert.strictEqual(calls[4].value, true);
  assert.strictEqual(calls[7].value, id);
  for (const [begun, ended] of runs) {
    const result = calls[ended].value;
    assertResult(result, ended === 1 || ended === 2 || ended === 5);
    const from = calls[begun].before - 2n * MS;
    const to = calls[ended].after + 2n * MS;
    const start = BigInt(result.startTimeNanos);
    assert.ok(start >= from && start <= calls[begun].after + 2n * MS, `run ${begun}: its anchor`);
    assert.ok(result.stacktraces.length >= 3, `run ${begun} has its samples`);
    for (const sample of result.stacktraces) {
      const t = BigInt(sample.timestamp);
      assert.ok(t >= from && t <= to, `run ${begun}: sample ${t} outside ${from}..${to}`);
    }
  }
});

test('samples and frames have their documented shape', async () => {
  const id = profiling.start(options('shape'));
  const engineState = /^\((idle|program|garbage collector)\)$/;
  let stacktraces;
  let spinning;
  let engineStates;
  // A loaded machine can starve a short spin of samples: try again, longer.
  for (let attempt = 1; attempt <= 6; attempt++) {
    (() => spin.spinPad(20 * attempt))();  // an anonymous caller
    await sleep(30);
    ({ stacktraces } = profiling.collect(id));
    spinning = stacktraces.filter((s) => s.stacktrace.some((f) => f[1] === 'spinPad'));
    engineStates = stacktraces.filter((s) => engineState.test(s.stacktrace[0][1]));
    if (spinning.length > 0 && engineStates.length > 0) break;
  }
  profiling.stop(id);
  assert.ok(stacktraces.length > 0);
  // The engine's own sample order is kept, and it is not always time order
  // (a sample can be stamped a little before the one listed ahead of it), so
  // only the form of each timestamp is checked here.
  for (const sample of stacktraces) {
    assert.deepStrictEqual(Object.keys(sample), ['timestamp', 'stacktrace', ...(CPU_CLOCK ? ['cpuTimeNanos'] : [])]);
    assert.match(sample.timestamp, /^[1-9][0-9]*$/);
    if (CPU_CLOCK) assert.ok(Number.isInteger(sample.cpuTimeNanos) && sample.cpuTimeNanos >= 0);
    assert.ok(sample.stacktrace.length >= 1);
    for (const frame of sample.stacktrace) {
      assert.strictEqual(frame.length, 4);
      assert.strictEqual(typeof frame[0], 'string');
      assert.strictEqual(typeof frame[1], 'string');
      assert.notStrictEqual(frame[0], '');
      assert.notStrictEqual(frame[1], '');
      assert.strictEqual(typeof frame[2], 'number');
      assert.strictEqual(typeof frame[3], 'number');
    }
  }
  assert.ok(spinning.length > 0);
  const frames = spinning[0].stacktrace.map((f) => f.slice(0, 2));
  assert.ok(frames.some(([resource, name]) => resource === __filename && name === 'anonymous'),
    JSON.stringify(frames));
  // Engine states such as idle time hang off the root: one frame, no
  // script resource.
  assert.ok(engineStates.length > 0);
  for (const s of engineStates) {
    assert.deepStrictEqual(s.stacktrace, [['unknown', s.stacktrace[0][1], 0, 0]]);
  }
});

// The engine spins (and on some versions hangs) on a sampling interval of
// zero or below; such a profiler samples at the engine's default instead,
// and its own interval still makes the export keep every sample.
test('an interval of 0 or -5 neither pegs a core nor hangs', () => {
  const script = `
    const { profiling } = require(${JSON.stringify(path.join(__dirname, '..'))});
    const id = profiling.start({ name: 'i', samplingIntervalMicroseconds: Number(process.argv[1]) });
    const before = process.cpuUsage();
    const started = Date.now();
    setTimeout(() => {
      const used = process.cpuUsage(before);
      const result = profiling.stop(id);
      process.stdout.write(JSON.stringify({
        cpuMs: (used.user + used.system) / 1000, wallMs: Date.now() - started,
        samples: result.stacktraces.length }));
    }, 300);`;
  for (const interval of ['0', '-5']) {
    const out = JSON.parse(execFileSync(process.execPath, ['-e', script, '--', interval],
      { encoding: 'utf8', timeout: 20000 }));
    assert.ok(out.cpuMs < out.wallMs * 0.6, `interval ${interval}: ${JSON.stringify(out)}`);
    assert.ok(out.samples > 0, `interval ${interval}: ${JSON.stringify(out)}`);
  }
});
