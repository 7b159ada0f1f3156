'use strict';
// Tells subscribers when the number of span recorders changes: the running
// CPU profilers plus the loop watcher while it watches. Span tracking (which
// costs on every async hop) runs only while something records what it
// reports.
//
// The functions that start or stop a run (`profiling.start`,
// `startCpuProfiler` and `stop`, `stopCpu` and `stopCpuAsync` of `pprof` and
// `otlp`) and the
// watcher's `loop.start` and `loop.stop` are replaced on their objects by
// wrappers of the same name, position and length. The collects end one run
// and begin the next, so they never change the count and are left alone.
// Subscribers run after the call that changed the count, once per such call
// (for `stopCpuAsync`, when it returns its promise: the run has stopped by
// then).

const subscribers = new Set();
let count = () => 0;
let profilers = () => 0;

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

function wrap(target, name) {
  const original = target[name];
  if (typeof original !== 'function') return;
  const { length } = original;
  target[name] = {
    [name](...args) {
      const before = count();
      try {
        return Reflect.apply(original, this, args);
      } finally {
        if (count() !== before) notify();
      }
    },
  }[name];
  Object.defineProperty(target[name], 'length', { value: length });
}

/**
 * Wraps the recorder-changing functions of `profiling`, the writers (`pprof`,
 * `otlp`) and `loop`;
 * `tracing.spanRecorders` gives the count.
 */
function watch(profiling, writers, tracing, loop) {
  count = tracing.spanRecorders;
  profilers = tracing.runningCpuProfilers;
  for (const name of ['startCpuProfiler', 'start', 'stop']) wrap(profiling, name);
  for (const writer of writers) for (const name of ['stopCpu', 'stopCpuAsync']) wrap(writer, name);
  if (loop) for (const name of ['start', 'stop']) wrap(loop, name);
}

/** Calls `fn` after every call that changed the count; returns the unsubscribe function. */
function subscribe(fn) {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

module.exports = {
  watch,
  subscribe,
  /** Running CPU profilers plus the loop watcher: 0 when no span switch needs reporting. */
  spanRecorders: () => count(),
  runningCpuProfilers: () => profilers(),
};
