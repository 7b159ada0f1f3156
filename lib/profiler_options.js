'use strict';
// A CPU profiler's options object may carry keys the profiler does not read
// (callers share one object with other settings): such a key is no error,
// but the first time each one is seen a process warning names it, since a
// misspelt option otherwise falls back to its default without a word.

const { unknownKeys } = require('./option_keys');

const KNOWN = ['name', 'samplingIntervalMicroseconds', 'recordDebugInfo', 'onlyFilteredStacktraces',
  'maxSampleCutoffDelayMicroseconds', 'lineNumbers'];
const warned = new Set();

function warnUnknownKeys(options, what) {
  if (typeof options !== 'object' || options === null) return;
  for (const key of unknownKeys(options, KNOWN)) {
    if (warned.has(key)) continue;
    warned.add(key);
    process.emitWarning(`${what}: unknown option ${JSON.stringify(key)} is ignored (it takes ${KNOWN.join(', ')})`,
      { type: 'SpanprofWarning', code: 'SPANPROF_UNKNOWN_OPTION' });
  }
}

/** Makes `getOrCreateCpuProfiler` and `start` warn of keys they ignore. */
function watch(profiling) {
  for (const name of ['getOrCreateCpuProfiler', 'start']) {
    const original = profiling[name];
    profiling[name] = {
      [name](...args) {
        warnUnknownKeys(args[0], `profiling.${name}`);
        return Reflect.apply(original, this, args);
      },
    }[name];
    Object.defineProperty(profiling[name], 'length', { value: original.length });
  }
}

module.exports = { watch, KNOWN };
