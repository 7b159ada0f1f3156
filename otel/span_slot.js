'use strict';
// The one context object on which the manager reports the running span to
// the add-on. At most one span is entered on it at a time: every switch
// exits the previous span and enters the next, so activations never overlap
// and every CPU sample falls into the stretch of exactly the span that ran.

const { trace, isSpanContextValid } = require('./peers').api;

// The span context of an OpenTelemetry context, or null when it holds no
// valid span. Contexts are immutable, so the answer is cached on the context
// object (in a WeakMap for one that takes no new properties): async hops see
// the same few contexts over and over.
const kSpanContext = Symbol('spanprof.spanContext');
const frozenContexts = new WeakMap();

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
  if (typeof context !== 'object' || context === null) return null;
  try {
    const cached = context[kSpanContext];
    return cached !== undefined ? cached : cacheSpanContext(context);
  } catch {
    // A proxy that throws on reads: no span (this runs inside async hooks,
    // where a throw would end the process).
    return null;
  }
}

function cacheSpanContext(context) {
  if (Object.isExtensible(context)) {
    const sc = lookUp(context);
    context[kSpanContext] = sc;
    return sc;
  }
  let sc = frozenContexts.get(context);
  if (sc === undefined) {
    sc = lookUp(context);
    frozenContexts.set(context, sc);
  }
  return sc;
}

// One native call and one clock reading per switch where the add-on offers
// a combined exit-and-enter; two of each otherwise.
function switcherOf(profiling, tracing) {
  if (tracing && typeof tracing.switchContext === 'function') return tracing.switchContext;
  const report = typeof profiling.switchContext === 'function'
    ? (exitCtx, enterCtx, traceId, spanId) => profiling.switchContext(exitCtx, enterCtx, traceId, spanId)
    : (exitCtx, enterCtx, traceId, spanId) => {
      if (exitCtx !== undefined) profiling.exitContext(exitCtx);
      if (enterCtx !== undefined) profiling.enterContext(enterCtx, traceId, spanId);
    };
  // A receiver of the caller's making may throw; switches run inside async
  // hooks, where a throw ends the process, and inside the application's
  // with() calls, so its fault is reported as a warning (once) instead.
  let warned = false;
  return (exitCtx, enterCtx, traceId, spanId) => {
    try {
      report(exitCtx, enterCtx, traceId, spanId);
    } catch (err) {
      if (!warned) {
        warned = true;
        process.emitWarning(`spanprof: the profiling option's span switch threw: ${err && err.stack ? err.stack : err}`);
      }
    }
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
    if (sc === current) return;
    this.entered = sc;
    if (sc === null) {
      this._switch(this.object, undefined);
    } else if (current === null) {
      this._switch(undefined, this.object, sc.traceId, sc.spanId);
    } else if (current.spanId !== sc.spanId || current.traceId !== sc.traceId) {
      this._switch(this.object, this.object, sc.traceId, sc.spanId);
    }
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
