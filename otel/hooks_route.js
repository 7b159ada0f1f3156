'use strict';
// Follows async continuations (promise reactions, timers, immediates, I/O
// callbacks, nextTicks) with async_hooks `before` and `after`.
//
// In `before`, the AsyncLocalStorage already holds the running resource's
// context, the one that was active where the resource was created; so no
// `init` hook is needed to remember it. `after` returns to the span that was
// entered when the callback began: "no span" for callbacks straight from the
// event loop, so the slot is empty between callbacks and no activation stays
// open across a collect made from untraced code.
//
// A route is made with the manager's SpanSlot and AsyncLocalStorage and has
// enable() and disable(); disable() leaves its own state empty (the manager
// empties the slot).

const asyncHooks = require('async_hooks');
const { spanContextOf } = require('./span_slot');

function createHooksRoute(slot, storage) {
  const saved = []; // span to return to, one per running callback
  const hook = asyncHooks.createHook({
    before() {
      const sc = spanContextOf(storage.getStore());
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
    enable() {
      hook.enable();
    },
    disable() {
      hook.disable();
      saved.length = 0;
    },
  };
}

module.exports = { createHooksRoute };
