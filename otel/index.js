'use strict';
// An OpenTelemetry context manager that tells spanprof which span is running,
// so that CPU samples carry the trace id and span id of the code they caught.
//
//   const { context } = require('@opentelemetry/api');
//   const { ProfilingContextManager } = require('spanprof/otel');
//   context.setGlobalContextManager(new ProfilingContextManager().enable());
//
// It is the stock AsyncLocalStorage manager plus span tracking, and the
// tracking runs only while something of the add-on records spans: a CPU
// profiler, or the loop watcher (`loop.start`). With neither, `with` and
// async hops cost what they cost without spanprof. When the first recorder
// starts, tracking begins and the span active at that moment is entered;
// when the last one stops, tracking ends and nothing stays entered.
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

const { asyncHooks: { AsyncLocalStorageContextManager }, api: { ROOT_CONTEXT } } = require('./peers');
const { routes, defaultRoute } = require('./routes');
const { unwrap } = require('./span_holder');
const runningProfilers = require('../lib/running_profilers');
const { managerMade } = require('../lib/context_manager_check');
const { recordLoopBlocks } = require('./loop_blocks');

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
    // Per-sample capture is what the frames route does, where it can.
    const name = options.route === undefined ? (options.spanCapture === true ? 'frames' : defaultRoute()) : options.route;
    if (typeof name !== 'string' || !Object.hasOwn(routes, name)) {
      throw new TypeError(`unknown route ${String(name)}; one of ${Object.keys(routes).join(', ')}`);
    }
    const sink = options.profiling
      ? { profiling: options.profiling, tracing: undefined, contextObject: options.contextObject || {} }
      : { profiling: addon.profiling, tracing: addon.tracing, contextObject: options.contextObject || {},
        capture: options.spanCapture === true };
    const chosen = routes[name](this._asyncLocalStorage, sink);
    this._routeName = chosen !== null ? name : 'hooks';
    this._route = chosen || routes.hooks(this._asyncLocalStorage, sink);
    this._enabled = false;
    this._tracking = false;
    this._epoch = 0; // changes whenever tracking begins or ends
    this._unsubscribe = null;
    this._profilers = 0; // span recorders (CPU profilers, loop watcher) at the last update
    managerMade(this);
  }

  /** The span context currently entered on the context object, or null. */
  get enteredSpanContext() {
    return this._route.entered;
  }

  /** The route the manager follows spans by: 'frames' or 'hooks' (what the host could take of the one asked for). */
  get route() {
    return this._routeName;
  }

  /** Whether spans are being reported: the manager is enabled and a CPU profiler or the loop watcher runs. */
  get tracking() {
    return this._tracking;
  }

  // Begins or ends tracking to match the recorders; a recorder that joins
  // (a profiler, the loop watcher) is told the entered span too.
  _update() {
    const running = runningProfilers.spanRecorders();
    const joined = running > this._profilers;
    const changed = running !== this._profilers;
    this._profilers = running;
    const want = this._enabled && running > 0;
    if (want === this._tracking) {
      if (want && joined) this._route.joined();
      else if (want && changed && this._route.changed) this._route.changed();
      return;
    }
    this._epoch++;
    this._tracking = want;
    if (want) this._route.enable();
    else this._route.disable();
  }

  active() {
    const store = this._asyncLocalStorage.getStore();
    return store === undefined ? ROOT_CONTEXT : unwrap(store);
  }

  with(context, fn, thisArg, ...args) {
    if (this._tracking) return this._route.run(context, fn, thisArg, args);
    const epoch = this._epoch;
    try {
      return super.with(context, fn, thisArg, ...args);
    } finally {
      // Tracking began inside fn: back to the enclosing context's span.
      if (this._epoch !== epoch && this._tracking) this._route.resume();
    }
  }

  attach(context) {
    const token = super.attach(this._tracking && this._route.storeFor ? this._route.storeFor(context) : context);
    if (this._tracking) this._route.resume();
    let disposed = false;
    const dispose = () => {
      if (disposed) return;
      disposed = true;
      token.dispose();
      if (this._tracking) this._route.resume();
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

module.exports = { ProfilingContextManager, recordLoopBlocks };
