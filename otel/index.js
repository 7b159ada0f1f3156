'use strict';
// An OpenTelemetry context manager that tells spanprof which span is running,
// so that CPU samples carry the trace id and span id of the code they caught.
//
//   const { context } = require('@opentelemetry/api');
//   const { ProfilingContextManager } = require('spanprof/otel');
//   context.setGlobalContextManager(new ProfilingContextManager().enable());
//
// It is the stock AsyncLocalStorage manager plus span tracking, and the
// tracking runs only while at least one CPU profiler of the add-on runs: with
// none, `with` and async hops cost what they cost without spanprof. When the
// first profiler starts, tracking begins and the span active at that moment is
// entered; when the last one stops, tracking ends and nothing stays entered.
//
// While tracking:
// * `with(context, fn)` switches to the context's span before `fn` runs and
//   back to the enclosing span when `fn` returns or throws
//   (tracer.startActiveSpan and context.bind go through `with`);
// * async continuations switch to their context's span through a route
//   (hooks_route.js) and back when they end;
// * `attach(context)` switches to its span until the token is disposed.
// Switching to the span that is already entered costs nothing, and a context
// without a valid span switches to "no span".

const { asyncHooks: { AsyncLocalStorageContextManager } } = require('./peers');
const { SpanSlot } = require('./span_slot');
const { routes, defaultRoute } = require('./routes');
const runningProfilers = require('../lib/running_profilers');

class ProfilingContextManager extends AsyncLocalStorageContextManager {
  /**
   * @param {object} [options]
   * @param {object} [options.profiling] receives enterContext/exitContext (default: the add-on)
   * @param {object} [options.contextObject] the object spans are entered on (default: a new object)
   * @param {string} [options.route] how async continuations are followed (routes.js): 'hooks' (default)
   */
  constructor(options = {}) {
    super();
    const addon = require('..'); // also installs the watch on profiler starts and stops
    const name = options.route === undefined ? defaultRoute() : options.route;
    if (typeof name !== 'string' || !Object.hasOwn(routes, name)) {
      throw new TypeError(`unknown route ${String(name)}; one of ${Object.keys(routes).join(', ')}`);
    }
    this._slot = options.profiling
      ? new SpanSlot(options.profiling, undefined, options.contextObject || {})
      : new SpanSlot(addon.profiling, addon.tracing, options.contextObject || {});
    this._route = routes[name](this._slot, this._asyncLocalStorage);
    this._enabled = false;
    this._tracking = false;
    this._epoch = 0; // changes whenever tracking begins or ends
    this._unsubscribe = null;
    this._profilers = 0; // running CPU profilers at the last update
  }

  /** The span context currently entered on the context object, or null. */
  get enteredSpanContext() {
    return this._slot.entered;
  }

  /** Whether spans are being reported: the manager is enabled and a CPU profiler runs. */
  get tracking() {
    return this._tracking;
  }

  // Begins or ends tracking to match the profilers, re-entering the active
  // span when a profiler joins so that its run records it too.
  _update() {
    const running = runningProfilers.runningCpuProfilers();
    const joined = running > this._profilers;
    this._profilers = running;
    const want = this._enabled && running > 0;
    if (want === this._tracking) {
      if (want && joined) this._slot.reenter();
      return;
    }
    this._epoch++;
    this._tracking = want;
    if (want) {
      this._route.enable();
      this._slot.switchToContext(this._asyncLocalStorage.getStore());
    } else {
      this._route.disable();
      this._slot.switchTo(null);
    }
  }

  // After a callback during which tracking began or ended: the enclosing
  // context's span, or nothing.
  _resync() {
    if (this._tracking) this._slot.switchToContext(this._asyncLocalStorage.getStore());
  }

  with(context, fn, thisArg, ...args) {
    const epoch = this._epoch;
    if (!this._tracking) {
      try {
        return super.with(context, fn, thisArg, ...args);
      } finally {
        if (this._epoch !== epoch) this._resync();
      }
    }
    const slot = this._slot;
    const previous = slot.entered;
    slot.switchToContext(context);
    try {
      return super.with(context, fn, thisArg, ...args);
    } finally {
      if (this._epoch === epoch) slot.switchTo(previous);
      else this._resync();
    }
  }

  attach(context) {
    const token = super.attach(context);
    if (this._tracking) this._slot.switchToContext(context);
    const manager = this;
    let disposed = false;
    const dispose = () => {
      if (disposed) return;
      disposed = true;
      token.dispose();
      manager._resync();
    };
    return { dispose, [Symbol.dispose]: dispose };
  }

  enable() {
    if (this._enabled) return this;
    super.enable();
    this._enabled = true;
    this._unsubscribe = runningProfilers.subscribe(() => this._update());
    this._update();
    return this;
  }

  disable() {
    if (this._unsubscribe !== null) {
      this._unsubscribe();
      this._unsubscribe = null;
    }
    this._enabled = false;
    this._update();
    super.disable();
    return this;
  }
}

// Older releases of the base manager have no attach(); neither does this one there.
if (typeof AsyncLocalStorageContextManager.prototype.attach !== 'function') {
  delete ProfilingContextManager.prototype.attach;
}

module.exports = { ProfilingContextManager };
