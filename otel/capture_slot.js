'use strict';
// The span slot of per-sample capture: a switch only writes the span's
// handle into the thread's slot, memory the add-on shares with script; the
// add-on's handler of the CPU sampler's signal copies it with each sample.
// No call and no clock per switch: the samples are matched with their
// spans when a profile is exported.
//
// The same interface as SpanSlot (span_slot.js), so a route takes either.

const { entryOf, makeSpanHandle, spanContextOf } = require('./span_slot');

function hasCapture(tracing) {
  return tracing != null && typeof tracing.startSpanCapture === 'function' &&
    typeof tracing.stopSpanCapture === 'function' && typeof tracing.spanHandle === 'function';
}

class CaptureSlot {
  constructor(tracing) {
    this.entered = null; // span context written to the slot, or null
    this._tracing = tracing;
    // [0] the span handle the samples take, [1] the lowest handle the
    // add-on still honours; null while not capturing.
    this._slot = null;
  }

  // Begins capturing, or begins again after a profiler started (the engine
  // puts its own signal handler back then). False where the add-on cannot
  // capture now.
  start() {
    try {
      this._slot = this._tracing.startSpanCapture();
    } catch {
      this._slot = null;
    }
    const sc = this.entered;
    this.entered = null;
    this.switchTo(sc);
    return this._slot !== null;
  }

  stop() {
    this._slot = null;
    try {
      this._tracing.stopSpanCapture();
    } catch {
      // Nothing to stop.
    }
  }

  switchTo(sc) {
    if (sc === this.entered) return;
    this.entered = sc;
    const slot = this._slot;
    if (slot === null) return;
    if (sc === null) {
      slot[0] = 0;
      return;
    }
    const entry = entryOf(sc);
    if (entry === null) {
      slot[0] = 0; // a span context whose reads throw: its samples go untagged
      return;
    }
    // A handle not made yet (-1) or perhaps reclaimed since is made again.
    let handle = entry.handle;
    if (handle < slot[1]) handle = makeSpanHandle(this._tracing, entry, sc);
    slot[0] = handle > 0 ? handle : 0;
  }

  switchToContext(context) {
    this.switchTo(spanContextOf(context));
  }

  reenter() {
    this.start();
  }
}

module.exports = { CaptureSlot, hasCapture };
