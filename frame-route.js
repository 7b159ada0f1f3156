'use strict';
// Follows the running span without script hooks, on hosts whose
// AsyncLocalStorage keeps its stores in the engine's async context frame
// (Node.js 24 and later by default). There the engine carries the frame into
// every promise reaction and the host sets it around timers, immediates and
// I/O callbacks; the add-on reads it when a reaction job begins and ends and
// when script is entered from native code, and switches to the span that
// the frame holds. A frame learns its span from `run()`, which a context
// manager calls in place of `storage.run()` in its `with()`.
//
// What the add-on does not see: the host switches frames in script between
// the callbacks of one batch of timers, immediates or next-tick callbacks.
// Work at the start of such a callback is attributed from the next promise
// reaction or `run()` on; see README.

const { promiseHooks } = require('v8');
const { frames } = require('./index.js');

const kNoSpan = null;

// Whether this host keeps the stores of `storage` in the async context frame.
function keepsFrames(storage) {
  const probe = {};
  return storage.run(probe, () => frames.currentStore(storage) === probe);
}

// The 48-character form that `run()` takes: trace id then span id.
function spanIds(spanContext) {
  return spanContext == null ? kNoSpan : spanContext.traceId + spanContext.spanId;
}

function enterAndApply(context, ids, fn, thisArg, args) {
  frames.enter(context, ids);
  return Reflect.apply(fn, thisArg, args);
}

/**
 * The route for one AsyncLocalStorage, or null where the host keeps no
 * frame for it.
 */
function createFrameRoute(storage) {
  if (!keepsFrames(storage)) return null;
  let stopJobHook = null;
  return {
    /** Starts following; false when the add-on cannot. */
    start() {
      if (stopJobHook !== null) return true;
      if (!frames.follow(storage)) return false;
      // The add-on's own function is the hook: the host calls it straight,
      // with no script in between, and keeps its other promise hooks.
      stopJobHook = promiseHooks.onBefore(frames.jobBegan);
      return true;
    },
    /** Stops following and leaves no span entered. */
    stop() {
      if (stopJobHook !== null) stopJobHook();
      stopJobHook = null;
      frames.unfollow();
    },
    /**
     * storage.run(context, fn) with `ids` (spanIds(), or null for no span)
     * as the span of the new frame; the enclosing frame's span is entered
     * again when fn returns or throws.
     */
    run(context, ids, fn, thisArg, args = []) {
      try {
        return storage.run(context, enterAndApply, context, ids, fn, thisArg, args);
      } finally {
        frames.resume();
      }
    },
    /** Switches to the span of the current frame (after enterWith, say). */
    resume() {
      frames.resume();
    },
  };
}

module.exports = { createFrameRoute, spanIds };
