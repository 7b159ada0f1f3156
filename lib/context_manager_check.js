'use strict';
// OpenTelemetry keeps the first global context manager registered and
// refuses later ones through its diag logger only, so a ProfilingContextManager
// set after `provider.register()` (which registers the stock manager) is
// silently left out, and profiles come without spans. When a span recorder
// runs and a ProfilingContextManager was made in this process but is not the
// global manager, one process warning says so with the fix. Agents that
// report spans through enterContext themselves make no such manager and are
// never warned.

// Where @opentelemetry/api 1.x keeps its globals (one object per major).
const OTEL_API = Symbol.for('opentelemetry.js.api.1');

const managers = new WeakSet();
let made = false;
let warned = false;
let recorders = () => 0;

/** Called by each ProfilingContextManager as it is made. */
function managerMade(manager) {
  managers.add(manager);
  made = true;
}

function nameOf(manager) {
  try {
    const name = manager.constructor && manager.constructor.name;
    return typeof name === 'string' && name !== '' ? name : 'another manager';
  } catch {
    return 'another manager';
  }
}

/** Warns once if spans cannot reach the recorders that run now. */
function check() {
  if (warned || !made || recorders() === 0) return;
  const api = globalThis[OTEL_API];
  // Without a tracer provider no span is made, so none is lost.
  if (api === null || typeof api !== 'object' || !api.trace) return;
  const manager = api.context;
  if (managers.has(manager)) return;
  warned = true;
  const global = manager ? `is ${nameOf(manager)}` : 'is not set';
  process.emitWarning(`spanprof: OpenTelemetry's global context manager ${global}, not the ` +
    'ProfilingContextManager made here, so CPU samples and loop blocks get no spans. OpenTelemetry ' +
    'keeps the first manager registered, and provider.register() registers its own: pass it ' +
    'spanprof\'s, provider.register({ contextManager: new ProfilingContextManager() }), or set it ' +
    'with context.setGlobalContextManager() before registering the provider.',
  { type: 'SpanprofWarning', code: 'SPANPROF_CONTEXT_MANAGER' });
}

function wrap(target, name) {
  const original = target[name];
  target[name] = {
    [name](...args) {
      check();
      return Reflect.apply(original, this, args);
    },
  }[name];
  Object.defineProperty(target[name], 'length', { value: original.length });
}

/**
 * Checks whenever the recorders change and at each collect, so that a
 * manager set up after the profiler started is checked too.
 */
function watch(runningProfilers, profiling, pprof, loop) {
  recorders = runningProfilers.spanRecorders;
  runningProfilers.subscribe(check);
  wrap(profiling, 'collect');
  for (const name of ['collectCpu', 'collectCpuAsync']) wrap(pprof, name);
  wrap(loop, 'collect');
}

module.exports = { watch, managerMade };
