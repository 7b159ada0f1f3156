'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { metrics, profiling, tracing } = require('../');

test('export objects enumerate their functions in order', () => {
  assert.deepStrictEqual(Object.keys(metrics), ['start', 'collect', 'reset']);
  assert.deepStrictEqual(Object.keys(profiling), [
    'getOrCreateCpuProfiler', 'startCpuProfiler', 'addTraceIdFilter',
    'removeTraceIdFilter', 'start', 'stop', 'collect', 'enterContext',
    'exitContext', 'startMemoryProfiling', 'collectHeapProfile',
    'stopMemoryProfiling',
  ]);
  assert.deepStrictEqual(Object.keys(tracing), ['switchContext', 'runningCpuProfilers']);
  for (const fn of [...Object.values(metrics), ...Object.values(profiling), ...Object.values(tracing)]) {
    assert.strictEqual(typeof fn, 'function');
    assert.strictEqual(fn.length, 0);
  }
});
