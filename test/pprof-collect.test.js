'use strict';
// The native pprof collect: the same run as the object collect, written as a
// pprof profile, and results that no prototype setter can re-enter.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const { performance } = require('node:perf_hooks');
const zlib = require('node:zlib');
const { profiling, pprof } = require('../');
const converter = require('../pprof');
const binding = require('../build/Release/spanprof.node');
const { spin, TRACE_1, TRACE_2, inSpan } = require('./fixtures/profiling-work');
const { checkCollectFormat } = require('./fixtures/collect-format');
const { viewProfile: view, rawStrings } = require('./fixtures/pprof-view');
const { goPprof, NO_GO } = require('./fixtures/go-pprof');

const options = (name, extra = {}) => ({ name, samplingIntervalMicroseconds: 1000, ...extra });

// Work in two spans (one with upper-case hex) and outside any span.
function work() {
  const a = {};
  spin.spinOutside(10);
  inSpan(a, TRACE_1, 'a0a0a0a0a0a0a0a1', () => spin.spinInA(20));
  inSpan(a, TRACE_2.toUpperCase(), 'B0B0B0B0B0B0B0B1', () => spin.spinInB(20));
}

// Repeats the work until the run has a few tagged and untagged samples.
function collectWithWork(collect) {
  let result;
  for (let attempt = 0, ms = 1; attempt < 6; attempt++, ms *= 2) {
    for (let i = 0; i < ms; i++) work();
    result = collect();
    const samples = result.object.stacktraces;
    if (samples.filter((s) => s.spanId).length >= 5 && samples.filter((s) => !s.spanId).length >= 3) break;
  }
  return result;
}


test('native pprof equals the object collect put through the converter, sample by sample', () => {
  const id = profiling.start(options('pprof-same'));
  try {
    const result = collectWithWork(() => binding.pprof.collectCpu(id, true, true));
    const native = view(result.profile);
    const converted = view(converter.cpuProfileToPprof(result.object, { periodNanos: 1000000 }).encode());
    assert.deepStrictEqual(native.samples, converted.samples);
    for (const key of ['types', 'periodType', 'defaultType', 'period', 'timeNanos', 'durationNanos']) {
      assert.deepStrictEqual(native[key], converted[key], key);
    }
    // Each distinct frame once, as the converter has it.
    assert.strictEqual(native.locations, converted.locations);
    assert.strictEqual(native.functions, converted.functions);
    const spanIds = new Set(native.samples.map((x) => x.labels.span_id).filter(Boolean));
    assert.deepStrictEqual([...spanIds].sort(), ['a0a0a0a0a0a0a0a1', 'b0b0b0b0b0b0b0b1']);
    assert.ok(native.samples.some((x) => x.labels.trace_id === TRACE_2), 'trace id in lower case');
    for (const key of ['profilerStartDuration', 'profilerStopDuration', 'profilerProcessingStepDuration']) {
      assert.ok(Number.isFinite(result[key]) && result[key] >= 0, key);
    }
  } finally {
    profiling.stop(id);
  }
});

test('without timestamps, equal samples merge and their values count them', () => {
  const id = profiling.start(options('pprof-merged'));
  try {
    const result = collectWithWork(() => binding.pprof.collectCpu(id, false, true));
    const merged = view(result.profile);
    const key = (x) => JSON.stringify([x.frames, x.labels.trace_id, x.labels.span_id]);
    const expected = new Map();
    for (const x of view(converter.cpuProfileToPprof(result.object).encode()).samples) {
      expected.set(key(x), (expected.get(key(x)) || 0) + 1);
    }
    assert.strictEqual(new Set(merged.samples.map(key)).size, merged.samples.length, 'one sample per stack and span');
    assert.deepStrictEqual(new Map(merged.samples.map((x) => [key(x), x.values[0]])), expected);
    for (const x of merged.samples) {
      assert.strictEqual(x.values[1], x.values[0] * 1000000);
      assert.strictEqual(x.labels.timestamp_ns, undefined);
    }
  } finally {
    profiling.stop(id);
  }
});

// A function and a script whose names hold lone surrogates, which the
// engine's profiler keeps as three bytes each that are no UTF-8.
const surrogateNamed = vm.runInThisContext(`(() => {
  const o = {};
  o['lone\\uD800high'] = function (ms, now) {
    const end = now() + ms;
    let x = 0;
    while (now() < end) x += Math.sqrt(x + 1);
    return x;
  };
  return o;
})()`, { filename: 'lone-\uDC00-low.js' });

test('names with lone surrogates are valid UTF-8, with U+FFFD as in the object collect', () => {
  const fatal = new TextDecoder('utf-8', { fatal: true });
  const id = profiling.start(options('pprof-surrogates'));
  try {
    let result;
    let named = [];
    for (let ms = 20; ms <= 640 && named.length < 3; ms *= 2) {
      surrogateNamed['lone\uD800high'](ms, () => performance.now());
      result = binding.pprof.collectCpu(id, true, true);
      named = result.object.stacktraces.filter((s) => s.stacktrace[0][0].startsWith('lone-'));
    }
    assert.ok(named.length >= 3, `${named.length} samples in the named function`);
    const [file, fn] = named[0].stacktrace[0];
    assert.match(fn, /^o\.lone\uFFFD+high$/);
    assert.match(file, /^lone-\uFFFD+-low\.js$/);

    for (const [i, bytes] of rawStrings(result.profile).entries()) {
      assert.doesNotThrow(() => fatal.decode(bytes), `string ${i} (${Buffer.from(bytes).toString('hex')}) is UTF-8`);
    }
    const native = view(result.profile);
    assert.ok(native.samples.some((x) => x.frames[0][0] === file && x.frames[0][1] === fn));
    assert.deepStrictEqual(native.samples,
      view(converter.cpuProfileToPprof(result.object, { periodNanos: 1000000 }).encode()).samples);
  } finally {
    profiling.stop(id);
  }
});

test('an interval of zero or below is written as the 1 ms the engine samples at', async (t) => {
  const tool = goPprof();
  for (const micros of [0, -1000]) {
    await t.test(`samplingIntervalMicroseconds ${micros}`, () => {
      const id = profiling.start(options(`pprof-interval-${micros}`, { samplingIntervalMicroseconds: micros }));
      spin.spinOutside(60);
      const timed = pprof.collectCpu(id, { gzip: false }).profile;
      spin.spinOutside(60);
      const merged = pprof.stopCpu(id, { timestamps: false });
      for (const profile of [timed, merged]) {
        const v = view(profile);
        assert.strictEqual(v.period, 1000000);
        assert.ok(v.samples.length > 0);
        for (const x of v.samples) assert.strictEqual(x.values[1], x.values[0] * 1000000);
      }
      if (!tool) return;
      const file = path.join(os.tmpdir(), `spanprof-interval-${process.pid}-${micros}.pb.gz`);
      fs.writeFileSync(file, merged);
      try {
        const top = tool(['-sample_index=wall', '-top', file]);
        assert.strictEqual(top.status, 0, top.stderr);
        const [, total] = /Total samples = ([\d.]+)(m?s)/.exec(top.stdout) || [];
        assert.ok(Number(total) > 0, top.stdout);
        assert.doesNotMatch(top.stdout, /\s-\d/, 'no negative values');
      } finally {
        fs.rmSync(file, { force: true });
      }
    });
  }
  if (!tool) t.diagnostic(`go tool pprof not run: ${NO_GO}`);
});

test('collectCpu, collectCpuAsync and stopCpu give gzip unless asked not to, and switch runs', async () => {
  const id = profiling.start(options('pprof-forms'));
  spin.spinOutside(30);
  const sync = pprof.collectCpu(id);
  assert.deepStrictEqual([sync.profile[0], sync.profile[1]], [0x1f, 0x8b]);
  assert.deepStrictEqual(Object.keys(sync),
    ['profile', 'profilerStartDuration', 'profilerStopDuration', 'profilerProcessingStepDuration']);
  spin.spinOutside(30);
  const pending = pprof.collectCpuAsync(id, { gzipLevel: 9 });
  assert.ok(pending instanceof Promise);
  const later = await pending;
  assert.deepStrictEqual([later.profile[0], later.profile[1]], [0x1f, 0x8b]);
  // Compressed on the thread pool by the add-on, to the bytes Node's zlib
  // gives at the same level.
  assert.ok(zlib.gzipSync(zlib.gunzipSync(later.profile), { level: 9 }).equals(later.profile));
  const plain = pprof.collectCpu(id, { gzip: false });
  assert.notStrictEqual(plain.profile[0], 0x1f);
  const last = pprof.stopCpu(id, { gzip: false });
  assert.ok(Buffer.isBuffer(last));
  // The runs follow each other: each starts where the one before began its successor.
  const starts = [sync, later, plain].map((r) => view(r.profile).timeNanos);
  assert.ok(starts[0] < starts[1] && starts[1] < starts[2], String(starts));
  assert.ok(view(last).timeNanos > starts[2]);
  assert.strictEqual(pprof.stopCpu(id), null, 'stopped');
  assert.strictEqual(await pprof.stopCpuAsync(id), null);
});

test('unknown or stopped profilers give null; bad options throw before the run is touched', () => {
  assert.strictEqual(pprof.collectCpu(987654), null);
  // An id that cannot be converted throws as it does for profiling.collect.
  assert.throws(() => profiling.collect(Symbol('x')), TypeError);
  assert.throws(() => pprof.collectCpu(Symbol('x')), TypeError);
  const id = profiling.start(options('pprof-bad-input'));
  for (const [bad, message] of [
    [5, /options must be an object/],
    [{ gzip: 'yes' }, /gzip must be a boolean/],
    [{ timestamps: 1 }, /timestamps must be a boolean/],
    [{ gzipLevel: 0 }, /gzipLevel must be an integer from 1 to 9/],
    [{ gzipLevel: 2.5 }, /gzipLevel must be an integer from 1 to 9/],
  ]) {
    assert.throws(() => pprof.collectCpu(id, bad), { name: 'TypeError', message });
    assert.throws(() => pprof.stopCpu(id, bad), { name: 'TypeError', message });
  }
  // Still the first run, still running.
  assert.ok(Buffer.isBuffer(pprof.stopCpu(id)));
  assert.strictEqual(pprof.collectCpu(id), null);
});

test('a run without samples gives a valid empty profile', () => {
  // Only filtered samples are kept, and no span is ever entered.
  const id = profiling.start(options('pprof-empty', { onlyFilteredStacktraces: true }));
  spin.spinOutside(5);
  const v = view(pprof.stopCpu(id));
  assert.deepStrictEqual(v.samples, []);
  assert.deepStrictEqual(v.types, ['samples/count', 'wall/nanoseconds', 'cpu/nanoseconds']);
  assert.strictEqual(v.durationNanos, 0n);
  assert.ok(v.timeNanos > 0n);
});

// Setters on the prototypes for every key a result has; each one collects
// or stops the profiler again while the outer call is still building.
function withReenteringSetters(reenter, body) {
  const keys = ['stacktraces', 'startTimeNanos', 'timestamp', 'stacktrace', 'spanId', 'traceId',
    'profile', 'profilerStartDuration', 'profilerStopDuration', 'profilerProcessingStepDuration',
    'treeMap', 'samples', 'nodeId', 'size', 'name', 'scriptName', 'lineNumber', 'parentId',
    'timestamp', 'profilerCollectDuration', 'cpuTimeNanos', 'samplesWithoutCpuTime',
    'nonJsThreadsCpuNanos'];
  let calls = 0;
  const installed = [];
  const install = (target, key) => {
    Object.defineProperty(target, key, {
      configurable: true,
      set(v) { calls++; reenter(); Object.defineProperty(this, key, { value: v, writable: true, configurable: true, enumerable: true }); },
    });
    installed.push([target, key]);
  };
  for (const key of new Set(keys)) install(Object.prototype, key);
  for (const index of ['0', '1', '2', '3']) install(Array.prototype, index);
  try {
    body();
  } finally {
    for (const [target, key] of installed) delete target[key];
  }
  return calls;
}

test('prototype setters never run while a CPU result is built, so re-entry cannot rewind its storage', () => {
  const id = profiling.start(options('pprof-reentry'));
  try {
    for (const collect of [() => profiling.collect(id), () => binding.pprof.collectCpu(id, true, true).object]) {
      let result;
      for (let ms = 10; ms <= 320; ms *= 2) {
        const a = {};
        inSpan(a, TRACE_1, 'a0a0a0a0a0a0a0a1', () => spin.spinInA(ms));
        const calls = withReenteringSetters(() => { profiling.collect(id); profiling.stop(id); }, () => {
          result = collect();
        });
        assert.strictEqual(calls, 0, 'no setter ran');
        if (result.stacktraces.filter((s) => s.spanId).length >= 3) break;
      }
      const tagged = result.stacktraces.filter((s) => s.spanId);
      assert.ok(tagged.length >= 3, `${tagged.length} tagged samples`);
      for (const s of tagged) {
        assert.strictEqual(s.spanId.toString('hex'), 'a0a0a0a0a0a0a0a1');
        assert.strictEqual(s.traceId.toString('hex'), TRACE_1);
        assert.ok(Object.prototype.hasOwnProperty.call(s, 'stacktrace'));
      }
    }
  } finally {
    profiling.stop(id);
  }
});

test('prototype setters never run while a heap result is built', { timeout: 60000 }, () => {
  const { spawnSync } = require('child_process');
  // The heap profiler is started once per process: a child of its own.
  const script = `
    const { profiling } = require(${JSON.stringify(require.resolve('../'))});
    profiling.startMemoryProfiling({ sampleIntervalBytes: 256 });
    const keep = [];
    for (let i = 0; i < 20000; i++) keep.push({ i, s: 'x' + i });
    let calls = 0;
    const keys = ['treeMap', 'samples', 'nodeId', 'size', 'name', 'scriptName', 'lineNumber', 'parentId', 'timestamp'];
    for (const key of keys) Object.defineProperty(Object.prototype, key, { configurable: true, set(v) {
      calls++; profiling.collectHeapProfile();
      Object.defineProperty(this, key, { value: v, writable: true, configurable: true, enumerable: true }); } });
    const r = profiling.collectHeapProfile();
    for (const key of keys) delete Object.prototype[key];
    const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
    const missing = r.samples.filter((s) => !own(r.treeMap, s.nodeId)).length;
    console.log(JSON.stringify({ calls, samples: r.samples.length, nodes: Object.keys(r.treeMap).length, missing,
      ownNames: Object.values(r.treeMap).every((n) => own(n, 'name') && own(n, 'parentId')) }));
    keep.length = 0;`;
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.strictEqual(run.status, 0, run.stderr);
  const r = JSON.parse(run.stdout);
  assert.strictEqual(r.calls, 0);
  assert.ok(r.samples > 0 && r.nodes > 0, run.stdout);
  assert.strictEqual(r.missing, 0);
  assert.ok(r.ownNames);
});

test('collect results have the documented shape, however they are built', { timeout: 120000 }, () => {
  checkCollectFormat();
  // Without a host Buffer.alloc at load time the add-on makes the objects
  // through its C++ path instead; the result must not differ.
  const { spawnSync } = require('child_process');
  const child = spawnSync(process.execPath, [require.resolve('./fixtures/collect-format')], { encoding: 'utf8' });
  assert.strictEqual(child.status, 0, child.stdout + child.stderr);
  assert.match(child.stdout, /format ok/);
});
