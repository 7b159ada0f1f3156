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

// Where the add-on switches by handles (tracing.switchSpan), a span's ids
// are read once into a span handle, kept on its span context (in a WeakMap
// for one that takes no new properties), and the context object gets a
// context handle; a switch then passes three numbers. A handle the add-on
// refuses (reclaimed, or made before the last recorder stopped) is made
// again.
const kSpanHandle = Symbol('spanprof.spanHandle');
const frozenHandles = new WeakMap();

function hasHandles(tracing) {
  return tracing != null && typeof tracing.switchSpan === 'function' &&
    typeof tracing.spanHandle === 'function' && typeof tracing.contextHandle === 'function';
}

// -1 when the add-on could make none now (nothing records switches).
function makeSpanHandle(tracing, sc) {
  try {
    const handle = tracing.spanHandle(sc.traceId, sc.spanId);
    if (handle >= 0) {
      if (Object.isExtensible(sc)) sc[kSpanHandle] = handle;
      else frozenHandles.set(sc, handle);
    }
    return handle;
  } catch {
    return -1;
  }
}

function spanHandleOf(tracing, sc) {
  try {
    const handle = sc[kSpanHandle];
    if (handle !== undefined) return handle;
    const frozen = frozenHandles.get(sc);
    return frozen !== undefined ? frozen : makeSpanHandle(tracing, sc);
  } catch {
    return -1;
  }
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
    this._handles = hasHandles(tracing) ? tracing : null;
    this._contextHandle = 0; // the object's context handle, once made
  }

  // Leaves the entered span (when `exits`) for `sc` (none when null).
  _report(exits, sc) {
    const tracing = this._handles;
    if (tracing !== null) {
      const enters = sc !== null;
      const ch = this._contextHandle;
      if (ch > 0 && tracing.switchSpan(exits ? ch : 0, enters ? ch : 0, enters ? spanHandleOf(tracing, sc) : 0)) return;
      if (this._recover(ch, sc)) return;
    }
    if (sc === null) this._switch(this.object, undefined);
    else this._switch(exits ? this.object : undefined, this.object, sc.traceId, sc.spanId);
  }

  // After a refused switch: true when the switch is done, false when it
  // is left to the ids. The context handle that still holds gets back
  // itself, so a refused span handle was the cause: that switch exited and
  // entered a marker, which the span replaces now. Otherwise the switch did
  // nothing, and the next one goes with the fresh context handle.
  _recover(ch, sc) {
    const tracing = this._handles;
    const fresh = tracing.contextHandle(this.object);
    this._contextHandle = fresh;
    if (fresh !== ch || fresh <= 0) return false;
    if (sc === null) return true; // an exit alone is never refused for its span
    const sh = makeSpanHandle(tracing, sc);
    if (sh > 0 && tracing.switchSpan(ch, ch, sh)) return true;
    this._switch(this.object, this.object, sc.traceId, sc.spanId);
    return true;
  }

  switchTo(sc) {
    const current = this.entered;
    if (sc === current) return;
    this.entered = sc;
    if (sc === null || current === null) {
      this._report(current !== null, sc);
    } else if (current.spanId !== sc.spanId || current.traceId !== sc.traceId) {
      this._report(true, sc);
    }
  }

  switchToContext(context) {
    this.switchTo(spanContextOf(context));
  }

  // Exits and enters the current span again, so that a profiler whose run
  // began after the enter records it from now on.
  reenter() {
    const sc = this.entered;
    if (sc !== null) this._report(true, sc);
  }
}

module.exports = { SpanSlot, spanContextOf };
