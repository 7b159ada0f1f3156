'use strict';
// `loop`: slow event-loop iterations and the spans that ran in them. The
// options are checked here, so that bad ones throw a TypeError before
// anything starts; the watching is native (src/native_ext/loop).

const { checkKeys } = require('./option_keys');

const DEFAULT_THRESHOLD_MS = 50;
const MAX_THRESHOLD_MS = 86400000; // a day

function thresholdNsOf(options) {
  if (options === undefined) return DEFAULT_THRESHOLD_MS * 1e6;
  if (typeof options !== 'object' || options === null) {
    throw new TypeError('loop.start: options must be an object');
  }
  checkKeys(options, ['thresholdMs'], 'loop.start');
  const { thresholdMs } = options;
  if (thresholdMs === undefined) return DEFAULT_THRESHOLD_MS * 1e6;
  if (typeof thresholdMs !== 'number' || !(thresholdMs >= 0 && thresholdMs <= MAX_THRESHOLD_MS)) {
    throw new TypeError(`loop.start: thresholdMs must be a number from 0 to ${MAX_THRESHOLD_MS}, ` +
      `got ${typeof thresholdMs === 'number' ? thresholdMs : typeof thresholdMs}`);
  }
  return Math.round(thresholdMs * 1e6);
}

module.exports = function makeLoop(native) {
  return {
    /**
     * Starts watching every iteration of the main event loop. True when it
     * started; false, changing nothing, when it already watches.
     */
    start(options) {
      return native.start(thresholdNsOf(options));
    },
    /** Stops watching: true when it stopped, false when it was not on. */
    stop() {
      return native.stop();
    },
    /** The blocks kept since the last collect, oldest first, with `droppedBlocks`. */
    collect() {
      return native.collect();
    },
  };
};

module.exports.DEFAULT_THRESHOLD_MS = DEFAULT_THRESHOLD_MS;
