'use strict';
// Follows async continuations (promise reactions, timers, immediates, I/O
// callbacks, nextTicks) with async_hooks `before` and `after`, reporting the
// switches through a SpanSlot.
//
// In `before`, the AsyncLocalStorage already holds the running resource's
// context, the one that was active where the resource was created; so no
// `init` hook is needed to remember it. The exception is an AsyncResource
// on hosts that keep stores in async context frames: its context is read
// from the frame it keeps (resource_frames.js). `after` returns to the span that was
// entered when the callback began: "no span" for callbacks straight from the
// event loop, so the slot is empty between callbacks and no activation stays
// open across a collect made from untraced code.

const asyncHooks = require('async_hooks');
const { SpanSlot, spanContextOf } = require('./span_slot');
const { CaptureSlot, hasCapture } = require('./capture_slot');
const { runningStoreReader } = require('./resource_frames');

function createHooksRoute(storage, sink) {
  const capture = sink.capture === true && hasCapture(sink.tracing) ? new CaptureSlot(sink.tracing) : null;
  const slot = capture || new SpanSlot(sink.profiling, sink.tracing, sink.contextObject);
  const saved = []; // span to return to, one per running callback
  let epoch = 0; // changes at every enable and disable
  let enabled = false;
  const runningStore = runningStoreReader(storage);
  const hook = asyncHooks.createHook({
    before() {
      const sc = spanContextOf(runningStore());
      const current = slot.entered;
      saved.push(current);
      if (sc !== current) slot.switchTo(sc);
    },
    after() {
      // A callback that began before the route was enabled has nothing saved.
      const sc = saved.length > 0 ? saved.pop() : null;
      if (sc !== slot.entered) slot.switchTo(sc);
    },
  });
  return {
    get entered() {
      return slot.entered;
    },
    enable() {
      epoch++;
      enabled = true;
      if (capture !== null) capture.start();
      hook.enable();
      slot.switchToContext(storage.getStore());
    },
    disable() {
      epoch++;
      enabled = false;
      hook.disable();
      saved.length = 0;
      slot.switchTo(null);
      if (capture !== null) capture.stop();
    },
    run(context, fn, thisArg, args) {
      const began = epoch;
      const previous = slot.entered;
      slot.switchToContext(context);
      try {
        return storage.run(context, thisArg == null ? fn : fn.bind(thisArg), ...args);
      } finally {
        // Disabled meanwhile: the slot is empty and stays so. Disabled and
        // enabled again: the enclosing context's span.
        if (began === epoch) slot.switchTo(previous);
        else if (enabled) slot.switchToContext(storage.getStore());
      }
    },
    resume() {
      slot.switchToContext(storage.getStore());
    },
    joined() {
      slot.reenter();
    },
  };
}

module.exports = { createHooksRoute };
