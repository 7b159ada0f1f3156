// The spans an iteration ran beyond its span table, each counted once.
//
// Their time goes into one sum; to count them without keeping their ids,
// each is known by a 48-bit fingerprint of its ids in a small open-addressed
// set. Two spans share a fingerprint with a chance of about n^2 / 2^49 for n
// spans (under 1 in 10^8 when the set is full), and then count as one. The
// set holds kMaxOverflowSpans spans; the ones beyond it are summed but not
// told apart, so for an iteration that ran more, the count is a lower bound.
// Emptied in the time of the spans it held, which they took to add.
#ifndef SPANPROF_LOOP_OVERFLOW_SPANS_H_
#define SPANPROF_LOOP_OVERFLOW_SPANS_H_

#include <cstdint>

namespace spanprof::loop {

constexpr int32_t kMaxOverflowSpans = 2048;
constexpr int32_t kOverflowSlots = 2 * kMaxOverflowSpans;  // a power of two

struct OverflowSpans {
  // 0: empty; else the fingerprint in the high 48 bits, entry + 1 in the low 16.
  uint64_t slots[kOverflowSlots];
  uint16_t slotOf[kMaxOverflowSpans];  // each entry's slot, to empty them
  bool ran[kMaxOverflowSpans];         // the entry was credited time
  int32_t count;
  uint32_t ranCount;  // entries credited time: the spans counted
};

void ClearOverflowSpans(OverflowSpans* s);

// The entry of a span (32 + 16 bytes of ids), added when absent; -1 when
// the set is full.
int32_t FindOrAddOverflowSpan(OverflowSpans* s, const char* traceId, const char* spanId);

inline void NoteOverflowSpanRan(OverflowSpans* s, int32_t entry) {
  if (s->ran[entry]) return;
  s->ran[entry] = true;
  ++s->ranCount;
}

}  // namespace spanprof::loop

#endif  // SPANPROF_LOOP_OVERFLOW_SPANS_H_
