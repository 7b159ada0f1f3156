'use strict';
// The ways the manager can follow the running span, by name. Each entry is
// a factory (storage, sink) -> route, or null where the host cannot run that
// route; `storage` is the manager's AsyncLocalStorage and `sink` holds the
// add-on's `profiling` and `tracing` objects and the `contextObject` to
// report on. The manager calls, only while tracking (a CPU profiler runs):
//
//   enable()          tracking begins: follow hops, enter the active span
//   disable()         tracking ends: stop following, leave nothing entered
//   run(ctx, fn, thisArg, args)
//                     with(): storage.run(ctx, fn) with ctx's span entered,
//                     the enclosing span again when fn returns or throws
//                     (unless the route was disabled meanwhile)
//   resume()          switch to the span of the storage's current context
//                     (after attach() or its token's dispose())
//   joined()          another profiler started: report the entered span again
//   entered           the span context entered now, or null

const { createHooksRoute } = require('./hooks_route');
const { createOtelFrameRoute } = require('./frames_route');

// 'frames' (Node.js 24 and later) follows the engine's async context frames
// natively instead of running script hooks per hop; below 24 its factory
// gives null and the manager takes the hooks.
const routes = { hooks: createHooksRoute, frames: createOtelFrameRoute };

// The route a manager takes when its options name none.
function defaultRoute() {
  return 'hooks';
}

module.exports = { routes, defaultRoute };
