'use strict';
// Configuration D: the peer time profiler with a per-sample span context,
// wired through its public API (time.setContext) as an agent would.
//
// Where AsyncLocalStorage runs on the async context frame (useCPED), the
// context set inside a span's `with` belongs to that frame and follows its
// continuations with no hooks. Elsewhere the profiler keeps one current
// context, set on the same switches as spanprof/otel: `with` and async hooks
// before/after.

const asyncHooks = require('async_hooks');
const { trace, isSpanContextValid } = require('@opentelemetry/api');
const { AsyncLocalStorageContextManager } = require('@opentelemetry/context-async-hooks');

const labels = new WeakMap();
function labelsOf(ctx) {
  if (ctx === undefined) return null;
  let l = labels.get(ctx);
  if (l === undefined) {
    const sc = trace.getSpanContext(ctx);
    l = sc && isSpanContextValid(sc) ? { spanId: sc.spanId, traceId: sc.traceId } : null;
    labels.set(ctx, l);
  }
  return l;
}

function framePeerManager(time) {
  return class extends AsyncLocalStorageContextManager {
    with(ctx, fn, thisArg, ...args) {
      const l = labelsOf(ctx);
      return super.with(ctx, () => {
        time.setContext(l === null ? undefined : l);
        return fn.apply(thisArg, args);
      });
    }
  };
}

function hookedPeerManager(time) {
  return class extends AsyncLocalStorageContextManager {
    constructor() {
      super();
      let current = null;
      const saved = [];
      const set = (l) => {
        if (l === current) return;
        current = l;
        time.setContext(l === null ? undefined : l);
      };
      this._set = set;
      this._current = () => current;
      const storage = this._asyncLocalStorage;
      this._hook = asyncHooks.createHook({
        before() { saved.push(current); set(labelsOf(storage.getStore())); },
        after() { set(saved.length > 0 ? saved.pop() : null); },
      });
    }

    with(ctx, fn, thisArg, ...args) {
      const previous = this._current();
      this._set(labelsOf(ctx));
      try {
        return super.with(ctx, fn, thisArg, ...args);
      } finally {
        this._set(previous);
      }
    }

    enable() { super.enable(); this._hook.enable(); return this; }
    disable() { this._hook.disable(); super.disable(); return this; }
  };
}

module.exports = { framePeerManager, hookedPeerManager };
