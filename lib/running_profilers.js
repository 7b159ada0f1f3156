'use strict';
// Tells subscribers when the number of running CPU profilers changes, so that
// span tracking (which costs on every async hop) runs only while some profiler
// can record what it reports.
//
// The three functions that start or stop a run (`start`, `startCpuProfiler`,
// `stop`) are replaced on the profiling object by wrappers of the same name,
// position and length 0. `collect` ends one run and begins the next, so it
// never changes the count and is left alone. Subscribers run after the call
// that changed the count, once per such call.

const subscribers = new Set();
let count = () => 0;

function notify() {
  for (const fn of subscribers) {
    try {
      fn();
    } catch (err) {
      // A subscriber's fault must not turn a successful start or stop into a throw.
      process.emitWarning(`spanprof: a profiler-change subscriber threw: ${err && err.stack ? err.stack : err}`);
    }
  }
}

function wrap(profiling, name) {
  const original = profiling[name];
  if (typeof original !== 'function') return;
  profiling[name] = {
    [name](...args) {
      const before = count();
      try {
        return Reflect.apply(original, this, args);
      } finally {
        if (count() !== before) notify();
      }
    },
  }[name];
}

/** Wraps the run-changing functions of `profiling`; `tracing.runningCpuProfilers` gives the count. */
function watch(profiling, tracing) {
  count = tracing.runningCpuProfilers;
  for (const name of ['startCpuProfiler', 'start', 'stop']) wrap(profiling, name);
}

/** Calls `fn` after every call that changed the count; returns the unsubscribe function. */
function subscribe(fn) {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

module.exports = { watch, subscribe, runningCpuProfilers: () => count() };
