'use strict';
// The one context object on which the manager reports the running span to
// the add-on. At most one span is entered on it at a time: every switch
// exits the previous span and enters the next, so activations never overlap
// and every CPU sample falls into the stretch of exactly the span that ran.

const { trace, isSpanContextValid } = require('./peers').api;

// The span context of an OpenTelemetry context, or null when it holds no
// valid span. Contexts are immutable, so the answer is cached per context
// object: async hops see the same few contexts over and over.
const spanContexts = new WeakMap();

function lookUp(context) {
  try {
    const sc = trace.getSpanContext(context);
    return sc !== undefined && typeof sc.traceId === 'string' && typeof sc.spanId === 'string' &&
      isSpanContextValid(sc) ? sc : null;
  } catch {
    // A context of some other making: it carries no span this manager can report.
    return null;
  }
}

function spanContextOf(context) {
  if (context === undefined || context === null || typeof context !== 'object') return null;
  let sc = spanContexts.get(context);
  if (sc === undefined) {
    sc = lookUp(context);
    spanContexts.set(context, sc);
  }
  return sc;
}

function sameSpan(a, b) {
  return a === b || (a !== null && b !== null && a.spanId === b.spanId && a.traceId === b.traceId);
}

// One native call and one clock reading per switch where the add-on offers
// a combined exit-and-enter; two of each otherwise.
function switcherOf(profiling, tracing) {
  if (tracing && typeof tracing.switchContext === 'function') return tracing.switchContext;
  if (typeof profiling.switchContext === 'function') return profiling.switchContext;
  return (exitCtx, enterCtx, traceId, spanId) => {
    if (exitCtx !== undefined) profiling.exitContext(exitCtx);
    if (enterCtx !== undefined) profiling.enterContext(enterCtx, traceId, spanId);
  };
}

class SpanSlot {
  /**
   * @param {object} profiling has enterContext/exitContext (or switchContext)
   * @param {object|undefined} tracing the add-on's tracing object, when it has one
   * @param {object} contextObject the object the spans are entered on
   */
  constructor(profiling, tracing, contextObject) {
    this.object = contextObject;
    this.entered = null; // span context entered on the object, or null
    this._switch = switcherOf(profiling, tracing);
  }

  switchTo(sc) {
    const current = this.entered;
    if (sameSpan(current, sc)) return;
    this.entered = sc;
    this._switch(current === null ? undefined : this.object, sc === null ? undefined : this.object,
      sc === null ? undefined : sc.traceId, sc === null ? undefined : sc.spanId);
  }

  switchToContext(context) {
    this.switchTo(spanContextOf(context));
  }

  // Exits and enters the current span again, so that a profiler whose run
  // began after the enter records it from now on.
  reenter() {
    const sc = this.entered;
    if (sc !== null) this._switch(this.object, this.object, sc.traceId, sc.spanId);
  }
}

module.exports = { SpanSlot, spanContextOf };
