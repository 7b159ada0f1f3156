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

// Without a native count, the runs are counted here from the results of the
// three calls: ids whose run was begun and not yet stopped.
function countedInScript() {
  const running = new Set();
  const after = {
    start(args, id) { running.add(id); },
    startCpuProfiler(args, begun) { if (begun === true) running.add(Number(args[0]) | 0); },
    stop(args) { running.delete(Number(args[0]) | 0); },
  };
  return { count: () => running.size, after };
}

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

function wrap(profiling, name, afterCall) {
  const original = profiling[name];
  if (typeof original !== 'function') return;
  profiling[name] = {
    [name](...args) {
      const before = count();
      let result;
      try {
        result = Reflect.apply(original, this, args);
        if (afterCall) afterCall(args, result);
      } finally {
        if (count() !== before) notify();
      }
      return result;
    },
  }[name];
}

/**
 * Wraps the run-changing functions of `profiling` (once per process).
 * `tracing.runningCpuProfilers`, where the add-on has it, gives the count.
 */
function watch(profiling, tracing) {
  const fallback = tracing && typeof tracing.runningCpuProfilers === 'function' ? null : countedInScript();
  count = fallback === null ? tracing.runningCpuProfilers : fallback.count;
  for (const name of ['startCpuProfiler', 'start', 'stop']) wrap(profiling, name, fallback && fallback.after[name]);
}

/** Calls `fn` after every call that changed the count; returns the unsubscribe function. */
function subscribe(fn) {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

module.exports = { watch, subscribe, runningCpuProfilers: () => count() };
