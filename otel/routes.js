'use strict';
// The ways the manager can follow async continuations, by name. Each entry
// makes a route from the manager's SpanSlot and AsyncLocalStorage; the route
// has enable() and disable(), is enabled while tracking, and on every hop
// switches the slot to the span of the continuation's context (see
// hooks_route.js).

const { createHooksRoute } = require('./hooks_route');

const routes = { hooks: createHooksRoute };

// The route a manager takes when its options name none.
function defaultRoute() {
  return 'hooks';
}

module.exports = { routes, defaultRoute };
