'use strict';
// An OpenTelemetry context manager that tells spanprof which span is running,
// so that CPU samples carry the trace id and span id of the code they caught.
//
//   const { context } = require('@opentelemetry/api');
//   const { ProfilingContextManager } = require('./otel-context-manager');
//   context.setGlobalContextManager(new ProfilingContextManager().enable());
//
// How it maps OpenTelemetry's contexts onto enterContext/exitContext:
//
// * There is one context object, `slot`, standing for "the span that the main
//   thread is running right now". At most one span is entered on it at any
//   time: every switch exits the previous span and enters the next, so the
//   recorded activations never overlap and each sample falls into exactly the
//   stretch of the span that was running.
// * `with(context, fn)` switches to the context's span before `fn` runs and
//   back to the enclosing span when `fn` returns or throws (tracer.startActiveSpan
//   and context.bind go through `with`).
// * Async continuations (promise reactions after `await`, timers, I/O
//   callbacks, nextTicks) are followed with async_hooks: each async resource
//   remembers the span that was active when it was created, `before` switches
//   to that span when the resource's callback begins and `after` switches back
//   when it ends. Callbacks of resources created outside any span switch to
//   "no span", so the slot is empty while the loop runs untraced work and
//   between callbacks, and an activation is never left open across a
//   profiling.collect() made from untraced code.
// * Switching to the span that is already entered costs nothing.
//
// A run started while a span is entered tags that span's samples only from
// its next switch on, since enterContext records only for running profilers.

const asyncHooks = require('async_hooks');
const { trace, isSpanContextValid } = require('@opentelemetry/api');
const { AsyncLocalStorageContextManager } = require('@opentelemetry/context-async-hooks');

const kSpan = Symbol('spanprof.span');

function spanContextOf(context) {
  const sc = trace.getSpanContext(context);
  return sc !== undefined && isSpanContextValid(sc) ? sc : null;
}

function sameSpan(a, b) {
  return a === b || (a !== null && b !== null && a.spanId === b.spanId && a.traceId === b.traceId);
}

class ProfilingContextManager extends AsyncLocalStorageContextManager {
  /**
   * @param {object} [options]
   * @param {object} [options.profiling] the add-on's `profiling` object (default: require('spanprof').profiling)
   * @param {object} [options.contextObject] the context object to enter spans on (default: a new object)
   */
  constructor(options = {}) {
    super();
    this._profiling = options.profiling || require('spanprof').profiling;
    this.slot = options.contextObject || {};
    this._entered = null; // span context entered on the slot, or null
    this._saved = []; // spans to return to, one per running async callback
    const manager = this;
    this._hook = asyncHooks.createHook({
      init(asyncId, type, triggerAsyncId, resource) {
        resource[kSpan] = spanContextOf(manager.active());
      },
      before() {
        const resource = asyncHooks.executionAsyncResource();
        manager._saved.push(manager._entered);
        manager._switchTo(resource == null || resource[kSpan] === undefined ? null : resource[kSpan]);
      },
      after() {
        manager._switchTo(manager._saved.length > 0 ? manager._saved.pop() : null);
      },
    });
  }

  /** The span context currently entered on the slot, or null. */
  get enteredSpanContext() {
    return this._entered;
  }

  _switchTo(sc) {
    const current = this._entered;
    if (sameSpan(current, sc)) return;
    if (current !== null) this._profiling.exitContext(this.slot);
    if (sc !== null) this._profiling.enterContext(this.slot, sc.traceId, sc.spanId);
    this._entered = sc;
  }

  with(context, fn, thisArg, ...args) {
    const previous = this._entered;
    this._switchTo(spanContextOf(context));
    try {
      return super.with(context, fn, thisArg, ...args);
    } finally {
      this._switchTo(previous);
    }
  }

  attach(context) {
    const token = super.attach(context);
    this._switchTo(spanContextOf(context));
    const manager = this;
    return {
      dispose() {
        token.dispose();
        manager._switchTo(spanContextOf(manager.active()));
      },
      [Symbol.dispose]() { this.dispose(); },
    };
  }

  enable() {
    super.enable();
    this._hook.enable();
    return this;
  }

  disable() {
    this._hook.disable();
    this._switchTo(null);
    this._saved.length = 0;
    super.disable();
    return this;
  }
}

module.exports = { ProfilingContextManager };
