'use strict';
const test = require('node:test');
const assert = require('node:assert');
const addon = require('../');
const { metrics, profiling, tracing, frames, pprof, otlp, loop } = addon;

test('export objects enumerate their functions in order', () => {
  assert.deepStrictEqual(Object.keys(addon), ['metrics', 'profiling', 'tracing', 'frames', 'pprof', 'otlp', 'loop']);
  assert.deepStrictEqual(Object.keys(metrics), ['start', 'collect', 'reset']);
  assert.deepStrictEqual(Object.keys(profiling), [
    'getOrCreateCpuProfiler', 'startCpuProfiler', 'addTraceIdFilter',
    'removeTraceIdFilter', 'start', 'stop', 'collect', 'enterContext',
    'exitContext', 'startMemoryProfiling', 'collectHeapProfile',
    'stopMemoryProfiling',
  ]);
  assert.deepStrictEqual(Object.keys(tracing), ['switchContext', 'runningCpuProfilers', 'spanRecorders', 'spanHandle', 'contextHandle', 'switchSpan', 'startSpanCapture', 'stopSpanCapture', 'startFrameCapture', 'stopFrameCapture', 'readFrameSpan']);
  assert.deepStrictEqual(Object.keys(frames), [
    'follow', 'unfollow', 'enter', 'resume', 'rejoin', 'current', 'jobBegan',
    'jobEnded', 'callbackBegan', 'callbackEnded', 'currentStore',
  ]);
  assert.deepStrictEqual(Object.keys(pprof), ['collectCpu', 'collectCpuAsync', 'stopCpu', 'stopCpuAsync', 'collectHeap', 'collectHeapAsync']);
  for (const fn of Object.values(pprof)) assert.strictEqual(typeof fn, 'function');
  assert.deepStrictEqual(Object.keys(otlp), Object.keys(pprof));
  assert.deepStrictEqual(Object.keys(loop), ['start', 'stop', 'collect']);
  for (const fn of Object.values(loop)) assert.strictEqual(typeof fn, 'function');
  const native = [metrics, profiling, tracing, frames].flatMap(Object.values);
  for (const fn of native) {
    assert.strictEqual(typeof fn, 'function');
    assert.strictEqual(fn.length, 0);
  }
});
