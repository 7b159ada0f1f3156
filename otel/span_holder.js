'use strict';
// Span holders: what the manager stores in its AsyncLocalStorage while spans
// are read from async context frames. A holder carries the context and the
// span handle of that context's span; the add-on's handler of the CPU
// sampler's signal finds the holder in the running frame and reads the
// handle from its first three fields.
//
// For that, every holder has the same shape: one class, private fields (so
// no other code can change them or add any before them), always given
// small integers first and the context last, so the engine keeps them in
// the same places of every holder. The handle is split into its low 24 and
// high 29 bits, plus a check of both that the reader tests, so a holder's
// fields can only ever read as the handle it was made with.

let nextLow = 0;
let nextHigh = 0;
let nextCheck = 0;
let nextContext = null;

class SpanHolder {
  // The field initializers take the values set just before `new`, so each
  // field holds a small integer (or the context) from its first store.
  #low = nextLow;
  #high = nextHigh;
  #check = nextCheck;
  #context = nextContext;

  static isHolder(value) {
    return typeof value === 'object' && value !== null && #context in value;
  }

  static contextOf(holder) {
    return holder.#context;
  }

  static handleOf(holder) {
    return holder.#high * 0x1000000 + holder.#low;
  }
}

// Must give what the add-on's check gives (frame_read.cc).
function check(low, high) {
  return ((Math.imul(low, 0x2c1b3c6d) ^ Math.imul((high ^ 0x5bd1e995) | 0, 0x297a2d39)) >>> 2) | 0;
}

/** A holder of `context` whose span handle is `handle` (1 <= handle < 2^53). */
function makeHolder(handle, context) {
  nextLow = (handle % 0x1000000) | 0;
  nextHigh = Math.floor(handle / 0x1000000) | 0;
  nextCheck = check(nextLow, nextHigh);
  nextContext = context;
  const holder = new SpanHolder();
  nextContext = null;
  return holder;
}

const { isHolder, contextOf, handleOf } = SpanHolder;

/** The context a store stands for: a holder's context, any other store itself. */
function unwrap(store) {
  return isHolder(store) ? contextOf(store) : store;
}

module.exports = { makeHolder, isHolder, contextOf, handleOf, unwrap };
