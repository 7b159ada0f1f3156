'use strict';
// Follows the running span with no hook at all, on hosts whose
// AsyncLocalStorage keeps its stores in the engine's async context frame
// (Node.js 24 and later; 22 with --experimental-async-context-frame), where
// the add-on can read the frame from its handler of the CPU sampler's signal.
//
// The only script work is at span activation: `with()` stores a span holder
// (span_holder.js: the context and its span handle) instead of the bare
// context, `attach()` likewise, so every continuation carries the holder in
// its frame with no work per hop; the manager's `active()` unwraps it. Each
// CPU sample takes the handle it finds in the frame it interrupted. A
// holder is kept on its context and made again only when its handle has
// been reclaimed, so a context entered again costs a property read.
//
// The loop watcher has no sampler of its own: while it watches, the spans
// are followed by switches (the hooks route), and holders already in
// frames are read through. One manager at a time reads frames on a thread;
// another's spans are followed by switches.

const { frames } = require('..');
const { makeHolder, isHolder, handleOf, unwrap } = require('./span_holder');
const { spanContextOf, entryOf, makeSpanHandle } = require('./span_slot');
const { createHooksRoute } = require('./hooks_route');
const runningProfilers = require('../lib/running_profilers');

// The handle of the holder the add-on checks its reads with: above any
// serial the add-on hands out in practice, so a sample that catches the
// check names no span.
const kProbeHandle = 2 ** 52 + 0x5eed;
const kHolder = Symbol('spanprof.holder');
const frozenHolders = new WeakMap();

// Whether this host keeps the stores of `storage` in the async context frame.
function keepsFrames(storage) {
  const probe = {};
  try {
    return storage.run(probe, () => frames.currentStore(storage) === probe);
  } catch {
    return false;
  }
}

function cachedHolder(context) {
  const own = context[kHolder];
  return own !== undefined ? own : frozenHolders.get(context);
}

function cacheHolder(context, holder) {
  if (Object.isExtensible(context)) context[kHolder] = holder;
  else frozenHolders.set(context, holder);
}

// The frame route's owner on this thread (the add-on has one reader per thread).
let reading = null;

function createFrameReadRoute(storage, sink) {
  const { tracing } = sink;
  if (tracing == null || typeof tracing.startFrameCapture !== 'function' || !keepsFrames(storage)) return null;
  const hooks = createHooksRoute(storage, sink);
  const probe = makeHolder(kProbeHandle, {});
  let mode = null; // 'frames', 'hooks', or null while disabled
  let slot = null; // [1]: the lowest span handle still honoured

  // What to store for `context`: its holder, or the context itself when it
  // has no span (or no handle can be had).
  function holderFor(store) {
    if (typeof store !== 'object' || store === null) return store;
    // A holder made before every span recorder stopped names a span the
    // add-on has let go of: its context gets a holder anew.
    if (isHolder(store) && handleOf(store) >= slot[1]) return store;
    const context = unwrap(store);
    const sc = spanContextOf(context);
    if (sc === null) return context;
    try {
      const lowest = slot[1];
      const cached = cachedHolder(context);
      if (cached !== undefined && handleOf(cached) >= lowest) return cached;
      const entry = entryOf(sc);
      if (entry === null) return context;
      let { handle } = entry;
      if (handle < lowest) handle = makeSpanHandle(tracing, entry, sc);
      if (!(handle > 0)) return context;
      const holder = makeHolder(handle, context);
      cacheHolder(context, holder);
      return holder;
    } catch {
      // A context that takes no property (a proxy of some other making):
      // its samples go untagged.
      return context;
    }
  }

  function startFrames() {
    if (reading !== null && reading !== route) return false;
    try {
      slot = storage.run(probe, tracing.startFrameCapture, storage, probe, kProbeHandle);
    } catch {
      slot = null;
    }
    if (slot !== null) {
      reading = route;
      return true;
    }
    reading = null;
    try {
      tracing.stopFrameCapture();
    } catch {
      // Nothing started.
    }
    return false;
  }

  function stopFrames() {
    slot = null;
    if (reading !== route) return;
    reading = null;
    try {
      tracing.stopFrameCapture();
    } catch {
      // Nothing to stop.
    }
  }

  // Continuations that began before the frames were read hold the bare
  // context: the running one is given its holder now.
  function holdCurrent() {
    const store = storage.getStore();
    const held = holderFor(store);
    if (held !== store) storage.enterWith(held);
  }

  const loopWatching = () => runningProfilers.spanRecorders() > runningProfilers.runningCpuProfilers();

  // Frames while only CPU profilers record, switches while the loop watcher does.
  function choose() {
    const want = loopWatching() ? 'hooks' : 'frames';
    if (want === mode) return;
    if (mode === 'frames') stopFrames();
    else if (mode === 'hooks') hooks.disable();
    mode = want === 'frames' && startFrames() ? 'frames' : 'hooks';
    if (mode === 'frames') holdCurrent();
    else hooks.enable();
  }

  const route = {
    get entered() {
      if (mode === 'hooks') return hooks.entered;
      return mode === 'frames' ? spanContextOf(unwrap(storage.getStore())) : null;
    },
    enable: choose,
    disable() {
      if (mode === 'frames') stopFrames();
      else if (mode === 'hooks') hooks.disable();
      mode = null;
    },
    run(context, fn, thisArg, args) {
      if (mode === 'hooks') return hooks.run(context, fn, thisArg, args);
      const cb = thisArg == null ? fn : fn.bind(thisArg);
      return storage.run(mode === 'frames' ? holderFor(context) : context, cb, ...args);
    },
    /** What attach() stores for `context`. */
    storeFor(context) {
      return mode === 'frames' ? holderFor(context) : context;
    },
    resume() {
      if (mode === 'hooks') hooks.resume();
      else if (mode === 'frames') holdCurrent();
    },
    // A profiler started: the engine put its own signal handler back, so
    // the capture is started again.
    joined() {
      if (mode === 'frames' && !loopWatching()) {
        if (startFrames()) return;
        mode = 'hooks';
        hooks.enable();
        return;
      }
      if (mode === 'hooks') hooks.joined();
      choose();
    },
    changed: choose,
  };
  return route;
}

module.exports = { createFrameReadRoute, keepsFrames };
