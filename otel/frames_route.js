'use strict';
// Follows the running span without per-await script hooks, on hosts whose
// AsyncLocalStorage keeps its stores in the engine's async context frame
// (Node.js 24 and later by default). There the engine carries the frame into
// every promise reaction and the host sets it around I/O callbacks; the
// add-on reads it when a reaction job begins and when script is entered
// from native code, and switches to the span that the frame holds; it
// leaves the span when the job ends, when the microtask queue is drained
// and when script is left for the event loop. A frame learns
// its span from `run()`, which a context manager calls in place of
// `storage.run()` in its `with()`.
//
// Timers, immediates, next-tick callbacks and queued microtasks are run from
// loops in the host's script, which switches the frame where the add-on
// cannot see it. Unless told otherwise, the route therefore wraps the
// callbacks scheduled while a context is active, so that they tell the
// add-on when they begin and end: a cost per scheduled callback, none per
// await.

const timers = require('timers');
const { promiseHooks } = require('v8');
const { frames } = require('..');
const { createHooksRoute } = require('./hooks_route');

// Whether this host keeps the stores of `storage` in the async context frame.
function keepsFrames(storage) {
  const probe = {};
  return storage.run(probe, () => frames.currentStore(storage) === probe);
}

// The 48-character form that `run()` takes: trace id then span id.
function spanIds(spanContext) {
  return spanContext == null ? null : spanContext.traceId + spanContext.spanId;
}

function enterAndApply(context, ids, fn, thisArg, args) {
  frames.enter(context, ids);
  return Reflect.apply(fn, thisArg, args);
}

// The scheduling functions whose callbacks run from the host's script loops.
const schedulers = [
  [globalThis, 'setTimeout'], [globalThis, 'setInterval'], [globalThis, 'setImmediate'],
  [globalThis, 'queueMicrotask'],
  [timers, 'setTimeout'], [timers, 'setInterval'], [timers, 'setImmediate'],
  [process, 'nextTick'],
];

// A stand-in for a scheduler: the same name, length, prototype and other
// own properties (util.promisify's hook among them), so that the
// application sees the function it had, save for its identity.
function lookAlike(original, wrapper) {
  for (const key of Reflect.ownKeys(original)) {
    if (key === 'prototype') {
      wrapper.prototype = original.prototype;
      continue;
    }
    const descriptor = Object.getOwnPropertyDescriptor(original, key);
    try {
      Object.defineProperty(wrapper, key, descriptor);
    } catch {
      // A property the wrapper cannot take (none of the host's).
    }
  }
  return wrapper;
}

// Replaces the schedulers with ones that wrap callbacks scheduled inside a
// context of `storage`, while `isOn()`; returns the undo. One stand-in per
// function, wherever that function is found (`timers.setTimeout` and the
// global one stay the same function). A scheduler that someone replaced
// after us is left alone on undo, and passes callbacks through unchanged
// from then on.
function wrapSchedulers(storage, isOn) {
  const follows = (callback) => {
    if (typeof callback !== 'function' || !isOn() || storage.getStore() === undefined) return callback;
    return function followedCallback() {
      const token = frames.callbackBegan();
      try {
        return Reflect.apply(callback, this, arguments);
      } finally {
        frames.callbackEnded(token);
      }
    };
  };
  const standIns = new Map(); // original -> its wrapper
  const standInFor = (original) => {
    let wrapper = standIns.get(original);
    if (wrapper === undefined) {
      wrapper = lookAlike(original, function (callback) {
        // eslint-disable-next-line prefer-rest-params
        const args = arguments;
        args[0] = follows(callback);
        return Reflect.apply(original, this, args);
      });
      standIns.set(original, wrapper);
    }
    return wrapper;
  };
  const replaced = [];
  for (const [target, name] of schedulers) {
    const original = target[name];
    if (typeof original !== 'function') continue;
    const wrapper = standInFor(original);
    // A scheduler that cannot be replaced (read-only, or behind an accessor)
    // stays as it is: its callbacks run without their span until their
    // first await, and the others are still followed.
    if (!assign(target, name, wrapper) || target[name] !== wrapper) continue;
    replaced.push({ target, name, original, wrapper });
  }
  return () => {
    for (const { target, name, original, wrapper } of replaced) {
      if (target[name] === wrapper) assign(target, name, original);
    }
  };
}

function assign(target, name, value) {
  try {
    target[name] = value;
    return true;
  } catch {
    return false;
  }
}

// The add-on follows the frames of one storage at a time: the route that
// started it, until that route stops. Another route's start fails meanwhile,
// and its stop must not end the following of the one that holds it.
let following = null;

/**
 * The route for one AsyncLocalStorage, or null where the host keeps no
 * frame for it. `options.wrapCallbacks: false` leaves the schedulers alone:
 * code that runs straight in a timer, immediate or next-tick callback is
 * then sampled without a span until its next await.
 */
function createFrameRoute(storage, options = {}) {
  if (!keepsFrames(storage)) return null;
  const wrapCallbacks = options.wrapCallbacks !== false;
  let stopJobHooks = null;
  let unwrap = null;
  const isOn = () => stopJobHooks !== null;
  const route = {
    /** Starts following; false when the add-on cannot, or follows another route's storage. */
    start() {
      if (stopJobHooks !== null) return true;
      if (following !== null || !frames.follow(storage)) return false;
      following = route;
      // The add-on's own functions are the hooks: the host calls them
      // straight, with no script in between, and keeps its other promise
      // hooks.
      const stops = [promiseHooks.onBefore(frames.jobBegan), promiseHooks.onAfter(frames.jobEnded)];
      stopJobHooks = () => { for (const stop of stops) stop(); };
      if (wrapCallbacks && unwrap === null) unwrap = wrapSchedulers(storage, isOn);
      return true;
    },
    /** Stops following and leaves no span entered. */
    stop() {
      if (following !== route) return;
      following = null;
      stopJobHooks();
      stopJobHooks = null;
      if (unwrap !== null) unwrap();
      unwrap = null;
      frames.unfollow();
    },
    /**
     * storage.run(context, fn) with `ids` (spanIds(), or null for no span)
     * as the span of the new frame; the enclosing frame's span is entered
     * again when fn returns or throws.
     */
    run(context, ids, fn, thisArg, args = []) {
      if (following !== route) return storage.run(context, Reflect.apply, fn, thisArg, args);
      try {
        return storage.run(context, enterAndApply, context, ids, fn, thisArg, args);
      } finally {
        frames.resume();
      }
    },
    /** Switches to the span of the current frame (after enterWith, say). */
    resume() {
      if (following === route) frames.resume();
    },
  };
  return route;
}

/**
 * The frame route behind the route interface of the OpenTelemetry context
 * manager: (storage, sink) -> { entered, enable, disable, run, resume,
 * joined }, or null where it cannot serve: the host keeps no frame, or the
 * sink is a stand-in for the add-on (the route reports natively, to the
 * add-on's profilers only). Spans are read from OpenTelemetry contexts.
 *
 * A context whose span began before tracking did, and that no with() has
 * run since, is learnt when tracking begins or resumes in it; its other
 * pending continuations are sampled without a span until a with() runs
 * for it.
 */
function createOtelFrameRoute(storage, sink, options) {
  if (sink != null && sink.tracing === undefined) return null;
  const route = createFrameRoute(storage, options);
  if (route === null) return null;
  // spanContextOf never throws: a context whose reads throw (a proxy, a
  // foreign context) holds no span, and with(), attach() and bound functions
  // run as they would without tracking.
  const { spanContextOf } = require('./span_slot');
  const idsCache = new WeakMap();
  const idsOf = (ctx) => {
    if (ctx == null || typeof ctx !== 'object') return null;
    let ids = idsCache.get(ctx);
    if (ids === undefined) {
      ids = spanIds(spanContextOf(ctx));
      idsCache.set(ctx, ids);
    }
    return ids;
  };
  // Tells the current frame the span of the storage's context.
  const learnCurrent = () => {
    const ctx = storage.getStore();
    if (ctx !== null && typeof ctx === 'object') frames.enter(ctx, idsOf(ctx));
    else frames.resume();
  };
  let enabled = false;
  // While another manager's route holds the frames, this manager's spans
  // are followed with hooks for that stretch of tracking.
  const hooks = createHooksRoute(storage, sink);
  let onHooks = false;
  return {
    get entered() {
      if (onHooks) return hooks.entered;
      const ids = enabled ? frames.current() : null;
      return ids === null ? null : { traceId: ids.slice(0, 32), spanId: ids.slice(32) };
    },
    enable() {
      enabled = route.start();
      if (enabled) learnCurrent();
      else if (!onHooks) {
        onHooks = true;
        hooks.enable();
      }
    },
    disable() {
      enabled = false;
      route.stop();
      if (onHooks) {
        onHooks = false;
        hooks.disable();
      }
    },
    run(context, fn, thisArg, args) {
      if (onHooks) return hooks.run(context, fn, thisArg, args);
      if (!enabled) return storage.run(context, thisArg == null ? fn : fn.bind(thisArg), ...args);
      return route.run(context, idsOf(context), fn, thisArg, args);
    },
    resume() {
      if (onHooks) hooks.resume();
      else if (enabled) learnCurrent();
    },
    joined() {
      if (onHooks) hooks.joined();
      else if (enabled) frames.rejoin();
    },
  };
}

module.exports = { createFrameRoute, createOtelFrameRoute, spanIds };
