'use strict';
// The ways the manager can follow the running span, by name. Each entry is
// a factory (storage, sink) -> route, or null where the host cannot run that
// route; `storage` is the manager's AsyncLocalStorage and `sink` holds the
// add-on's `profiling` and `tracing` objects and the `contextObject` to
// report on. The manager calls, only while tracking (a span recorder runs):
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
// and, where a route has them:
//   storeFor(ctx)     what attach() stores for ctx
//   changed()         the set of span recorders changed

const { createHooksRoute } = require('./hooks_route');
const { createFrameReadRoute, keepsFrames } = require('./frame_read_route');

// 'frames' reads the span from the async context frame at each CPU sample
// (Node.js 24 and later, 22 with --experimental-async-context-frame), with
// no hook; where the host keeps no frame, or the add-on does not know the
// engine's layout, the manager takes the hooks.
const routes = { hooks: createHooksRoute, frames: createFrameReadRoute };

let framesKept;

// The route a manager takes when its options name none.
function defaultRoute() {
  if (framesKept === undefined) {
    const { AsyncLocalStorage } = require('async_hooks');
    framesKept = keepsFrames(new AsyncLocalStorage());
  }
  return framesKept ? 'frames' : 'hooks';
}

module.exports = { routes, defaultRoute };
