'use strict';
// The one context object on which the manager reports the running span to
// the add-on. At most one span is entered on it at a time: every switch
// exits the previous span and enters the next, so activations never overlap
// and every CPU sample falls into the stretch of exactly the span that ran.

const { trace, isSpanContextValid } = require('./peers').api;
const { isHolder, contextOf } = require('./span_holder');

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

function spanContextOf(store) {
  if (typeof store !== 'object' || store === null) return null;
  // A store of the frame route: the context it holds.
  const context = isHolder(store) ? contextOf(store) : store;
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

// What a switch needs of a span context, read once and kept on it (in a
// WeakMap for one that takes no new properties): a number made from its
// span id, so that telling two spans apart costs one comparison of numbers
// and no read of their id strings, and, where the add-on switches by
// handles (tracing.switchSpan), its span handle: the span's ids read once,
// so that a switch passes three numbers. A handle the add-on refuses
// (reclaimed, or made before the last recorder stopped) is made again.
const kSpanEntry = Symbol('spanprof.spanEntry');
const frozenEntries = new WeakMap();
const kNoHandle = -1; // none made yet, or the add-on could make none then

function hasHandles(tracing) {
  return tracing != null && typeof tracing.switchSpan === 'function' &&
    typeof tracing.spanHandle === 'function' && typeof tracing.contextHandle === 'function';
}

// Equal ids give equal keys; unequal ones almost always differ.
function keyOf(spanId) {
  let key = 0;
  for (let i = 0; i < spanId.length; i++) key = (Math.imul(key, 31) + spanId.charCodeAt(i)) | 0;
  return key;
}

// The entry of `sc`, made on first use; null for a span context whose
// reads throw (a proxy of some other making), which then switches by ids.
function entryOf(sc) {
  try {
    const entry = sc[kSpanEntry];
    return entry !== undefined ? entry : frozenEntries.get(sc) || makeEntry(sc);
  } catch {
    return null;
  }
}

function makeEntry(sc) {
  const entry = { key: keyOf(sc.spanId), handle: kNoHandle };
  if (Object.isExtensible(sc)) sc[kSpanEntry] = entry;
  else frozenEntries.set(sc, entry);
  return entry;
}

// The span handle of `entry`, made now when it has none (kNoHandle while
// the add-on can make none: nothing records switches).
function makeSpanHandle(tracing, entry, sc) {
  try {
    const handle = tracing.spanHandle(sc.traceId, sc.spanId);
    entry.handle = handle >= 0 ? handle : kNoHandle;
  } catch {
    entry.handle = kNoHandle;
  }
  return entry.handle;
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
    this._enteredKey = 0; // its entry's key
    this._switch = switcherOf(profiling, tracing);
    this._handles = hasHandles(tracing) ? tracing : null;
    this._contextHandle = 0; // the object's context handle, once made
  }

  switchTo(sc) {
    const current = this.entered;
    if (sc === current) return;
    this.entered = sc;
    if (sc === null) {
      this._report(true, null, null);
      return;
    }
    const entry = entryOf(sc);
    const key = entry === null ? 0 : entry.key;
    if (current !== null && key === this._enteredKey && sameSpan(current, sc)) return;
    this._enteredKey = key;
    // The common switch: both handles made, one call.
    const ch = this._contextHandle;
    if (ch > 0 && entry !== null && entry.handle >= 0) {
      if (this._handles.switchSpan(current !== null ? ch : 0, ch, entry.handle)) return;
      if (!this._recover(ch, sc, entry)) this._switchByIds(current !== null, sc);
      return;
    }
    this._report(current !== null, sc, entry);
  }

  switchToContext(context) {
    this.switchTo(spanContextOf(context));
  }

  // Exits and enters the current span again, so that a profiler whose run
  // began after the enter records it from now on.
  reenter() {
    const sc = this.entered;
    if (sc !== null) this._report(true, sc, entryOf(sc));
  }

  // Leaves the entered span (when `exits`) for `sc` (none when null), whose
  // entry is `entry`: by handles where they are made or can be, by ids
  // otherwise.
  _report(exits, sc, entry) {
    const tracing = this._handles;
    if (tracing !== null && (sc === null || entry !== null)) {
      const ch = this._contextHandle;
      let sh = 0;
      if (sc !== null) sh = entry.handle >= 0 ? entry.handle : makeSpanHandle(tracing, entry, sc);
      if (ch > 0 && sh >= 0 && tracing.switchSpan(exits ? ch : 0, sc !== null ? ch : 0, sh)) return;
      if (this._recover(ch, sc, entry)) return;
    }
    this._switchByIds(exits, sc);
  }

  _switchByIds(exits, sc) {
    if (sc === null) {
      this._switch(this.object, undefined);
      return;
    }
    let traceId;
    let spanId;
    try {
      traceId = sc.traceId;
      spanId = sc.spanId;
    } catch {
      // A span context whose reads throw now: the span is left, none entered.
      if (exits) this._switch(this.object, undefined);
      return;
    }
    this._switch(exits ? this.object : undefined, this.object, traceId, spanId);
  }

  // After a switch that was refused or not made: true when the switch is
  // done, false when it is left to the ids. The context handle that still
  // holds gets back itself, so a refused span handle was the cause: that
  // switch exited and entered a marker, which the span replaces now.
  // Otherwise the switch did nothing, and the next one goes with the fresh
  // context handle.
  _recover(ch, sc, entry) {
    const tracing = this._handles;
    const fresh = tracing.contextHandle(this.object);
    this._contextHandle = fresh;
    if (fresh !== ch || fresh <= 0) return false;
    if (sc === null) return true; // an exit alone is never refused for its span
    const sh = makeSpanHandle(tracing, entry, sc);
    if (sh > 0 && tracing.switchSpan(ch, ch, sh)) return true;
    this._switchByIds(true, sc);
    return true;
  }
}

function sameSpan(a, b) {
  try {
    return a.spanId === b.spanId && a.traceId === b.traceId;
  } catch {
    return false;
  }
}

module.exports = { SpanSlot, spanContextOf, entryOf, makeSpanHandle };
