'use strict';
// A key that a function does not know is reported, not silently taken as an
// absent option with its default.
const test = require('node:test');
const assert = require('node:assert');
const { setImmediate: tick } = require('timers/promises');
const { profiling, pprof, loop } = require('../');
const scriptPprof = require('../pprof');

const cpuResult = { startTimeNanos: '0', stacktraces: [] };
const heapResult = { timestamp: 0, samples: [], treeMap: {} };

test('an unknown option key throws a TypeError naming it, before anything starts', async () => {
  const id = profiling.start({ name: 'unknown-keys', samplingIntervalMicroseconds: 1000 });
  const cases = [
    ['loop.start', () => loop.start({ threshold: 5 }), 'threshold', 'thresholdMs'],
    ['pprof.collectCpu', () => pprof.collectCpu(id, { gzp: false }), 'gzp', 'gzip, gzipLevel, timestamps, sourceMaps'],
    ['pprof.collectCpuAsync', () => pprof.collectCpuAsync(id, { level: 3 }), 'level', 'gzipLevel'],
    ['pprof.stopCpu', () => pprof.stopCpu(id, { sourcemaps: true }), 'sourcemaps', 'sourceMaps'],
    ['pprof.stopCpuAsync', () => pprof.stopCpuAsync(id, { gzip: true, timestamp: false }), 'timestamp', 'timestamps'],
    // The heap profile has no per-sample timestamps.
    ['pprof.collectHeap', () => pprof.collectHeap({ timestamps: false }), 'timestamps', 'gzip, gzipLevel, sourceMaps'],
    ['pprof.collectHeapAsync', () => pprof.collectHeapAsync({ gzipLevel: 1, zip: 1 }), 'zip', 'sourceMaps'],
    ['cpuProfileToPprof', () => scriptPprof.cpuProfileToPprof(cpuResult, { period: 1 }), 'period', 'periodNanos, sourceMaps'],
    ['heapProfileToPprof', () => scriptPprof.heapProfileToPprof(heapResult, { intervalBytes: 1 }), 'intervalBytes', 'sampleIntervalBytes'],
  ];
  for (const [what, call, key, known] of cases) {
    const fault = (e) => e instanceof TypeError && e.message.includes(`unknown option "${key}"`) &&
      e.message.includes(known);
    // The async forms reject.
    if (what.endsWith('Async')) await assert.rejects(call, fault, what);
    else assert.throws(call, fault, what);
  }
  assert.strictEqual(loop.collect().length, 0);
  assert.strictEqual(loop.stop(), false, 'the watcher did not start');
  // The run was not switched by any of the refused collects.
  const result = profiling.stop(id);
  assert.ok(result && Array.isArray(result.stacktraces));

  // Keys that are known, and symbol keys, pass (no heap profile runs: null).
  assert.strictEqual(pprof.collectHeap({ gzip: false, [Symbol('x')]: 1 }), null);
  assert.strictEqual(loop.start({ thresholdMs: 1000 }), true);
  assert.strictEqual(loop.stop(), true);
});

test('a CPU profiler ignores keys it does not read, with one warning per key', async () => {
  const warnings = [];
  const onWarning = (w) => { if (w.code === 'SPANPROF_UNKNOWN_OPTION') warnings.push(w.message); };
  process.on('warning', onWarning);
  try {
    const options = { name: 'unknown-keys-warn', samplingIntervalMicroseconds: 1000, samplingInterval: 10, lineNumber: true };
    const id = profiling.getOrCreateCpuProfiler(options);
    assert.strictEqual(typeof id, 'number');
    assert.strictEqual(profiling.start(options), id);
    profiling.stop(id);
    // A misspelt required key still fails, and the warning says why.
    assert.throws(() => profiling.start({ name: 'unknown-keys-warn', intervalMicroseconds: 1000 }),
      /^Error: CpuProfiler: samplingIntervalMicroseconds is not a number\./);
    // Options that cannot be listed are read as before, without a warning.
    const revoked = Proxy.revocable({}, {});
    revoked.revoke();
    assert.throws(() => profiling.start(revoked.proxy), /name required/);
    await tick();
    assert.deepStrictEqual(warnings.map((m) => m.match(/^profiling\.\w+: unknown option "(\w+)" is ignored/)[1]),
      ['samplingInterval', 'lineNumber', 'intervalMicroseconds']);
    assert.match(warnings[0], /^profiling\.getOrCreateCpuProfiler: .*\(it takes name, samplingIntervalMicroseconds, /);
  } finally {
    process.off('warning', onWarning);
  }
});
