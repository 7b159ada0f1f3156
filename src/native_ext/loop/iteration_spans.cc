/*
 * Resets the per-iteration span times and takes already credited time back out of them.
 */
#include "native_ext/loop/iteration_spans.h"

namespace spanprof::loop {

void ClearIterationSpans(IterationSpans* s) {
  s->count = 0;
  s->untracedNs = 0;
  s->overflowNs = 0;
  ClearOverflowSpans(&s->overflow);
  if (++s->generation == 0) {
    // After 2^32 iterations a slot's old generation could read as current.
    std::memset(s->slotGeneration, 0, sizeof(s->slotGeneration));
    s->generation = 1;
  }
}

int64_t DebitSpan(IterationSpans* s, int32_t target, int64_t ns) {
  // Overflow targets share one sum, so a debit can take time another overflow span was credited.
  int64_t* from = target >= 0             ? &s->entries[target].activeNs
                  : target == kUntraced ? &s->untracedNs
                                        : &s->overflowNs;
  const int64_t taken = ns < *from ? ns : *from;
  // Asking 50 of 30 takes 30; a negative `ns` must not add time.
  if (taken <= 0) return 0;
  *from -= taken;
  return taken;
}

}  // namespace spanprof::loop
