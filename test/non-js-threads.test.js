'use strict';
// The CPU time the process uses off the JavaScript threads (the thread
// pool, the collector's and compiler's helpers), added to a CPU profile as
// one sample on request, so that the profile's CPU adds up to the process's.
// Ratios and wide margins only: the machine is shared.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { Profile } = require('pprof-format');
const { profiling, pprof, otlp } = require('../');
const { goPprof, NO_GO } = require('./fixtures/go-pprof');
const { NO_DECODER, viewRequest } = require('./fixtures/otlp-decode');

const FRAME = '(non-JS threads)';
const MS = 1e6;
const skip = process.platform === 'win32' && 'no CPU time per sample on Windows';

// Keeps four hashes on the thread pool for about `ms`, the JavaScript thread
// mostly waiting for them.
async function busyPool(ms) {
  const until = Date.now() + ms;
  const chain = async () => {
    while (Date.now() < until) {
      await new Promise((resolve, reject) => crypto.pbkdf2('secret', 'salt', 20000, 32, 'sha256',
        (err) => (err ? reject(err) : resolve())));
    }
  };
  await Promise.all([chain(), chain(), chain(), chain()]);
}

const cpuNanos = (usage) => (usage.user + usage.system) * 1000;

// The cpu/nanoseconds total of the samples under the frame and of the others.
function cpuSplit(bytes) {
  const p = Profile.decode(bytes);
  const s = p.stringTable.strings;
  const types = p.sampleType.map((t) => s[t.type]);
  const cpu = types.indexOf('cpu');
  const count = types.indexOf('samples');
  const wall = types.indexOf('wall');
  assert.ok(cpu >= 0, `a cpu type: ${types}`);
  const nameOfLocation = new Map(p.location.map((l) => {
    const fn = p.function.find((f) => Number(f.id) === Number(l.line[0].functionId));
    return [Number(l.id), s[fn.name]];
  }));
  const split = { nonJs: 0, js: 0, nonJsSamples: [] };
  for (const sample of p.sample) {
    const names = sample.locationId.map((id) => nameOfLocation.get(Number(id)));
    const values = sample.value.map(Number);
    if (names.includes(FRAME)) {
      assert.deepStrictEqual(names, [FRAME], 'the frame stands alone under the root');
      split.nonJsSamples.push({ count: values[count], wall: values[wall], cpu: values[cpu] });
      split.nonJs += values[cpu];
    } else {
      split.js += values[cpu];
    }
  }
  return split;
}

async function profiledPoolRun(name, collect) {
  const id = profiling.start({ name, samplingIntervalMicroseconds: 1000 });
  const before = process.cpuUsage();
  await busyPool(400);
  const out = collect(id);
  const processCpu = cpuNanos(process.cpuUsage(before));
  profiling.stop(id);
  return { out, processCpu };
}

test('with a busy thread pool the non-JS threads\' sample holds its share of the process CPU', { skip }, async () => {
  const { out, processCpu } = await profiledPoolRun('non-js-pool',
    (id) => pprof.collectCpu(id, { gzip: false, nonJsThreads: true }).profile);
  const split = cpuSplit(out);
  const figures = JSON.stringify({ ...split, processCpu });
  assert.strictEqual(split.nonJsSamples.length, 1, figures);
  assert.strictEqual(split.nonJsSamples[0].count, 0, figures);
  assert.strictEqual(split.nonJsSamples[0].wall, 0, figures);
  // Four hashing threads against one mostly waiting.
  assert.ok(split.nonJs > 0.4 * processCpu, `the pool's share: ${figures}`);
  assert.ok(split.nonJs > 2 * split.js, figures);
  const total = split.nonJs + split.js;
  assert.ok(total <= 1.05 * processCpu + 5 * MS, `no more than the process used: ${figures}`);
  assert.ok(total >= 0.7 * processCpu - 5 * MS, `about what it used: ${figures}`);
});

test('each collect\'s sample covers its own period, and none without the option', { skip }, async () => {
  const id = profiling.start({ name: 'non-js-periods', samplingIntervalMicroseconds: 1000 });
  await busyPool(200);
  const busy = cpuSplit(pprof.collectCpu(id, { gzip: false, nonJsThreads: true }).profile);
  // The pool was busy in the period before only: this one's sample is far
  // smaller, as it would not be if it counted from the run's start.
  const spin = Date.now() + 200;
  while (Date.now() < spin);
  const quiet = cpuSplit(pprof.collectCpu(id, { gzip: false, nonJsThreads: true }).profile);
  assert.strictEqual(quiet.nonJsSamples.length, 1);
  assert.ok(quiet.nonJs < 0.5 * busy.nonJs, JSON.stringify({ busy, quiet }));
  const plain = cpuSplit(pprof.stopCpu(id, { gzip: false }));
  assert.deepStrictEqual(plain.nonJsSamples, []);
  assert.throws(() => pprof.collectCpu(id, { nonJsThreads: 1 }), /nonJsThreads must be a boolean/);
  assert.throws(() => otlp.collectCpu(id, { nonJsThreads: 'yes' }), /nonJsThreads must be a boolean/);
  assert.throws(() => otlp.collectHeap({ nonJsThreads: true }), TypeError);
});

test('a worker\'s profiled CPU is a JavaScript thread\'s, also when it ends mid-period', { skip }, async () => {
  // The workers start their profilers before this thread's period begins:
  // a worker's start-up runs before its profiler, off the JavaScript
  // threads' runs.
  const source = `
    const { parentPort } = require('node:worker_threads');
    const { profiling } = require(${JSON.stringify(path.join(__dirname, '..'))});
    profiling.start({ name: 'non-js-worker', samplingIntervalMicroseconds: 1000 });
    parentPort.once('message', () => {
      const until = Date.now() + 300;
      while (Date.now() < until);
      parentPort.postMessage('done');
    });
    parentPort.postMessage('ready');
  `;
  const workers = await Promise.all([0, 1].map(() => new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true });
    worker.once('message', () => resolve(worker));
    worker.once('error', reject);
  })));
  const id = profiling.start({ name: 'non-js-main', samplingIntervalMicroseconds: 1000 });
  const before = process.cpuUsage();
  await Promise.all(workers.map((worker) => new Promise((resolve, reject) => {
    worker.once('message', () => worker.terminate().then(resolve, reject));
    worker.postMessage('go');
  })));
  const split = cpuSplit(pprof.stopCpu(id, { gzip: false, nonJsThreads: true }));
  const processCpu = cpuNanos(process.cpuUsage(before));
  const figures = JSON.stringify({ ...split, processCpu });
  // Two spinning workers' 600 ms are not the non-JS threads'.
  assert.ok(processCpu > 300 * MS, figures);
  assert.ok(split.nonJs < 0.5 * processCpu, figures);
});

test('the object form gives the same share as a number', { skip }, async () => {
  const { out, processCpu } = await profiledPoolRun('non-js-object', (id) => profiling.collect(id));
  const js = out.stacktraces.reduce((sum, s) => sum + s.cpuTimeNanos, 0);
  const figures = JSON.stringify({ nonJs: out.nonJsThreadsCpuNanos, js, processCpu });
  assert.ok(out.nonJsThreadsCpuNanos > 0.4 * processCpu, figures);
  assert.ok(out.nonJsThreadsCpuNanos + js <= 1.05 * processCpu + 5 * MS, figures);
});

test('OTLP carries the sample in its cpu profile', { skip }, async (t) => {
  const { out } = await profiledPoolRun('non-js-otlp',
    (id) => otlp.collectCpu(id, { nonJsThreads: true }).profile);
  if (NO_DECODER) {
    t.diagnostic(`OTLP not decoded: ${NO_DECODER}`);
    return;
  }
  const { profiles } = viewRequest(out);
  const underFrame = (type) => {
    const profile = profiles.find((p) => p.type === type);
    assert.ok(profile, `a ${type} profile`);
    return profile.samples.filter((s) => s.frames.some((f) => f.name === FRAME))
      .reduce((sum, s) => sum + s.values.reduce((a, b) => a + b, 0), 0);
  };
  assert.ok(underFrame('cpu/nanoseconds') > 0);
  assert.strictEqual(underFrame('wall/nanoseconds'), 0);
});

test('go tool pprof shows the frame with -sample_index=cpu', { skip }, async (t) => {
  const { out } = await profiledPoolRun('non-js-go', (id) => pprof.collectCpu(id, { nonJsThreads: true }).profile);
  const tool = goPprof();
  if (!tool) {
    t.diagnostic(`go tool pprof not run: ${NO_GO}`);
    return;
  }
  const file = path.join(os.tmpdir(), `spanprof-non-js-${process.pid}.pb.gz`);
  fs.writeFileSync(file, out);
  try {
    const top = tool(['-sample_index=cpu', '-top', file]);
    assert.strictEqual(top.status, 0, top.stderr);
    assert.match(top.stdout, /\(non-JS threads\)/);
  } finally {
    fs.rmSync(file, { force: true });
  }
});
