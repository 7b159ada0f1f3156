'use strict';
// Where AsyncLocalStorage keeps its stores in the async context frame, an
// AsyncResource remembers the frame it was made in and runInAsyncScope()
// switches to it only after the host has emitted `before`: there the
// storage still holds the caller's store. The resource's own frame says
// which store its callback runs with. (AsyncResource.bind,
// EventEmitterAsyncResource and AsyncLocalStorage.bind and snapshot all run
// through runInAsyncScope.)
//
// The property that holds the frame is not public: it is found once, by
// making a resource inside a known store and looking for the own property
// whose frame holds that store for the storage.

const { AsyncResource, executionAsyncResource } = require('async_hooks');

const mapGet = Function.prototype.call.bind(Map.prototype.get);
const mapHas = Function.prototype.call.bind(Map.prototype.has);

function findFrameKey(storage) {
  const probe = {};
  const resource = storage.run(probe, () => new AsyncResource('spanprof-probe', { requireManualDestroy: true }));
  resource.emitDestroy();
  for (const key of Object.getOwnPropertySymbols(resource)) {
    try {
      if (mapGet(resource[key], storage) === probe) return key;
    } catch {
      // Not a frame.
    }
  }
  return undefined;
}

/**
 * () -> the store that the callback beginning now runs with, for the
 * `before` hook: storage.getStore(), except for an AsyncResource on hosts
 * that keep frames, whose own frame is read.
 */
function runningStoreReader(storage) {
  const key = findFrameKey(storage);
  if (key === undefined) return () => storage.getStore();
  return () => {
    const resource = executionAsyncResource();
    try {
      if (typeof resource === 'object' && resource !== null && key in resource) {
        const frame = resource[key];
        // Made outside every frame: it runs with no store.
        if (typeof frame !== 'object' || frame === null) return undefined;
        return mapHas(frame, storage) ? mapGet(frame, storage) : undefined;
      }
    } catch {
      // A resource of the application's making whose reads throw (a
      // proxy): taken as one that keeps no frame.
    }
    return storage.getStore();
  };
}

module.exports = { runningStoreReader };
