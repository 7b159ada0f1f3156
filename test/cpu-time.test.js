'use strict';
// The CPU time each sample carries: the thread's CPU clock read at every
// sampler signal, each sample getting the time since the sample before.
// Ratios and wide margins only: the machine is shared, and a spinning
// thread may get a fraction of a core.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { profiling, pprof } = require('../');
const { goPprof, NO_GO } = require('./fixtures/go-pprof');
const work = require('./fixtures/cpu-time-work');

const { SPAN_COMPUTE, SPAN_WAIT, MS } = work;
const skip = process.platform === 'win32' && 'no CPU time per sample on Windows';

// Computes and waits until both spans have a few samples.
function computeAndWaitSampled(name) {
  let run;
  for (let ms = 40; ms <= 320; ms *= 2) {
    run = work.computeAndWait(name, ms);
    run.spans = work.cpuBySpan(run.result);
    const enough = (span) => run.spans[span] && run.spans[span].samples >= 10;
    if (enough(SPAN_COMPUTE) && enough(SPAN_WAIT)) break;
  }
  return run;
}

// CPU time per unit of wall time a span's samples stand for.
const ratio = (span) => span.cpu / span.wall;

function assertComputeAndWait(run, where) {
  const compute = run.spans[SPAN_COMPUTE];
  const waiting = run.spans[SPAN_WAIT];
  const figures = `${where}: ${JSON.stringify(run.spans)}`;
  assert.ok(compute && waiting && compute.samples >= 10 && waiting.samples >= 10, figures);
  assert.ok(ratio(waiting) < 0.25, `the waiting span uses little CPU: ${figures}`);
  assert.ok(ratio(compute) > 4 * ratio(waiting), `the computing span uses far more: ${figures}`);
  assert.ok(ratio(compute) < 1.1, `and no more than its wall time: ${figures}`);
  assert.deepStrictEqual(work.outOfBounds(run.result), [], where);
}

// The run's CPU values add up to the thread's own CPU clock over the run,
// short of what the collect itself and the moments before the first and
// after the last sample took; where the host has no thread clock, the
// process's bounds them from above.
function assertSumsToThreadClock(run, where) {
  const sum = run.spans.all.cpu;
  const figures = `${where}: sum ${sum}, thread ${run.threadCpu}, process ${run.processCpu}`;
  if (run.threadCpu !== null) {
    assert.ok(sum <= 1.05 * run.threadCpu + 3 * MS, figures);
    assert.ok(sum >= 0.8 * run.threadCpu - 3 * MS, figures);
  } else {
    assert.ok(sum <= 1.05 * run.processCpu + 3 * MS, figures);
    assert.ok(sum >= 0.5 * run.processCpu - 3 * MS, figures);
  }
}

test('a computing span carries about its wall time in CPU, a waiting one little', { skip }, () => {
  const run = computeAndWaitSampled('cpu-compute-wait');
  assertComputeAndWait(run, 'main thread');
  assertSumsToThreadClock(run, 'main thread');
  assert.ok(run.result.samplesWithoutCpuTime <= run.result.stacktraces.length);
});

test('workers each get their own thread\'s CPU time', { skip }, async () => {
  const source = `
    const { parentPort } = require('node:worker_threads');
    const work = require(${JSON.stringify(require.resolve('./fixtures/cpu-time-work'))});
    const run = work.computeAndWait('worker');
    parentPort.postMessage({ ...run, result: undefined, spans: work.cpuBySpan(run.result),
      outOfBounds: work.outOfBounds(run.result) });
  `;
  // Three at once, while this thread waits under a profiler of its own.
  const id = profiling.start({ name: 'cpu-main-waits', samplingIntervalMicroseconds: 1000 });
  const runs = await Promise.all([0, 1, 2].map(() => new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true });
    worker.once('message', resolve);
    worker.once('error', reject);
  })));
  const main = work.cpuBySpan(profiling.stop(id));
  for (const [i, run] of runs.entries()) {
    const enough = [SPAN_COMPUTE, SPAN_WAIT].every((s) => run.spans[s] && run.spans[s].samples >= 10);
    if (!enough) continue;  // a starved worker proves nothing either way
    assertComputeAndWait({ ...run, result: { stacktraces: [], startTimeNanos: '0' } }, `worker ${i}`);
    assert.deepStrictEqual(run.outOfBounds, [], `worker ${i}`);
    if (run.threadCpu !== null) assertSumsToThreadClock(run, `worker ${i}`);
  }
  // The workers' spinning is not this thread's.
  assert.ok(main.all.samples >= 10, JSON.stringify(main));
  assert.ok(ratio(main.all) < 0.25, `main thread: ${JSON.stringify(main)}`);
});

test('a profiler restarted inside a span, and a thread ending mid-run: values stay within the wall', { skip }, async () => {
  const context = {};
  profiling.enterContext(context, work.TRACE, SPAN_COMPUTE);
  const results = [];
  for (let i = 0; i < 3; i++) {
    const id = profiling.start({ name: `cpu-restart-${i}`, samplingIntervalMicroseconds: 1000 });
    work.compute(30);
    work.wait(20);
    results.push(profiling.collect(id));
    work.compute(10);
    results.push(profiling.stop(id));
  }
  profiling.exitContext(context);
  for (const [i, r] of results.entries()) assert.deepStrictEqual(work.outOfBounds(r), [], `result ${i}`);

  // A worker ends while its profiler runs; the next one may take over its
  // entry and log.
  const source = (terminated) => `
    const { parentPort } = require('node:worker_threads');
    const { profiling } = require(${JSON.stringify(path.join(__dirname, '..'))});
    const work = require(${JSON.stringify(require.resolve('./fixtures/cpu-time-work'))});
    const id = profiling.start({ name: 'ending', samplingIntervalMicroseconds: 1000 });
    work.compute(30);
    ${terminated ? "parentPort.postMessage('running'); work.compute(10000);" : ''}
    const r = profiling.collect(id);
    parentPort.postMessage({ samples: r.stacktraces.length, outOfBounds: work.outOfBounds(r) });
  `;
  for (let i = 0; i < 3; i++) {
    const ending = new Worker(source(true), { eval: true });
    await new Promise((resolve) => ending.once('message', resolve));
    await ending.terminate();
    const next = new Worker(source(false), { eval: true });
    const out = await new Promise((resolve, reject) => {
      next.once('message', resolve);
      next.once('error', reject);
    });
    assert.deepStrictEqual(out.outOfBounds, [], JSON.stringify(out));
  }
});

// The total of one sample type in a `go tool pprof -top` listing, in ns.
function totalNanos(tool, file, index) {
  const top = tool([`-sample_index=${index}`, '-top', file]);
  assert.strictEqual(top.status, 0, top.stderr);
  const [, value, unit] = /Total samples = ([\d.]+)(ns|us|ms|s)\b/.exec(top.stdout) || [];
  assert.ok(value !== undefined, top.stdout);
  return { nanos: Number(value) * { ns: 1, us: 1e3, ms: 1e6, s: 1e9 }[unit], top: top.stdout };
}

test('pprof carries wall and CPU time, and go tool pprof reads each', { skip }, async (t) => {
  const id = profiling.start({ name: 'cpu-pprof', samplingIntervalMicroseconds: 1000 });
  for (let i = 0; i < 4; i++) {
    work.compute(40);
    work.wait(40);
  }
  const object = profiling.collect(id);
  work.compute(40);
  work.wait(40);
  const gz = pprof.stopCpu(id);
  assert.ok(object.stacktraces.length > 0);
  const tool = goPprof();
  if (!tool) {
    t.diagnostic(`go tool pprof not run: ${NO_GO}`);
    return;
  }
  const file = path.join(os.tmpdir(), `spanprof-cpu-${process.pid}.pb.gz`);
  fs.writeFileSync(file, gz);
  try {
    const wall = totalNanos(tool, file, 'wall');
    const cpu = totalNanos(tool, file, 'cpu');
    assert.ok(cpu.nanos > 0, cpu.top);
    assert.ok(cpu.nanos < 0.8 * wall.nanos, `half the run waits: ${cpu.top}\n${wall.top}`);
  } finally {
    fs.rmSync(file, { force: true });
  }
});
