// The time each span ran during one event-loop iteration, keyed by the
// span's ids. Filled on every span switch, so a lookup is a multiply, a
// probe or two of a small table and one 48-byte compare, and nothing is
// allocated: the table has a fixed size and is emptied in O(1) at every
// iteration's end by moving to the next generation.
//
// An iteration that runs more distinct spans than the table holds puts the
// time of the extra ones into one overflow sum and counts them, each once
// (overflow_spans.h).
#ifndef SPANPROF_LOOP_ITERATION_SPANS_H_
#define SPANPROF_LOOP_ITERATION_SPANS_H_

#include <cstdint>
#include <cstring>

#include "native_ext/loop/overflow_spans.h"

namespace spanprof::loop {

// A trace id (32 characters) followed by its span id (16).
constexpr int kLoopSpanIdsLength = 48;
constexpr int32_t kMaxIterationSpans = 256;
constexpr int32_t kIterationSpanSlots = 2 * kMaxIterationSpans;  // a power of two

// Where a switch credits time: an entry of the table, or one of these.
constexpr int32_t kUntraced = -1;  // no span was running
// A span that found no room in the table: kOverflow when it found none in
// the overflow set either, else kFirstOverflowSpan - its overflow entry.
constexpr int32_t kOverflow = -2;
constexpr int32_t kFirstOverflowSpan = -3;

inline bool IsOverflow(int32_t target) { return target <= kOverflow; }

struct SpanTime {
  char ids[kLoopSpanIdsLength];
  int64_t activeNs;
};

struct IterationSpans {
  SpanTime entries[kMaxIterationSpans];
  int32_t count;
  // Slot i is used in this iteration when slotGeneration[i] == generation.
  uint32_t slotGeneration[kIterationSpanSlots];
  uint16_t slotEntry[kIterationSpanSlots];
  uint32_t generation;  // never 0 once set up, so a zeroed slot reads empty
  int64_t untracedNs;
  int64_t overflowNs;
  OverflowSpans overflow;  // the spans beyond the table, to count them
};

void ClearIterationSpans(IterationSpans* s);

// The 48 id bytes of a span may come in two pieces: the trace id's 32
// bytes and the span id's 16.
inline uint32_t HashSpanIds(const char* traceId, const char* spanId) {
  // The span id varies the most; the end of the trace id takes part so that
  // spans of different traces with equal span ids spread too. One multiply:
  // this is on the path of every switch.
  uint64_t a, b, c;
  std::memcpy(&a, spanId, 8);
  std::memcpy(&b, spanId + 8, 8);
  std::memcpy(&c, traceId + 24, 8);
  return static_cast<uint32_t>(((a ^ (b << 1) ^ c) * 0x9E3779B97F4A7C15ull) >> 40);
}

inline uint64_t Word(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// Six word compares without a branch or a library call.
inline bool SameSpanIds(const char* ids, const char* traceId, const char* spanId) {
  const uint64_t diff = (Word(ids) ^ Word(traceId)) | (Word(ids + 8) ^ Word(traceId + 8)) |
                        (Word(ids + 16) ^ Word(traceId + 16)) |
                        (Word(ids + 24) ^ Word(traceId + 24)) | (Word(ids + 32) ^ Word(spanId)) |
                        (Word(ids + 40) ^ Word(spanId + 8));
  return diff == 0;
}

// The entry of a span in this iteration, added with no time when absent;
// an overflow target when the table is full.
inline int32_t FindOrAddSpan(IterationSpans* s, const char* traceId, const char* spanId) {
  const uint32_t mask = kIterationSpanSlots - 1;
  for (uint32_t i = HashSpanIds(traceId, spanId) & mask;; i = (i + 1) & mask) {
    if (s->slotGeneration[i] != s->generation) {
      if (s->count == kMaxIterationSpans) {
        const int32_t entry = FindOrAddOverflowSpan(&s->overflow, traceId, spanId);
        return entry < 0 ? kOverflow : kFirstOverflowSpan - entry;
      }
      const int32_t entry = s->count++;
      s->slotGeneration[i] = s->generation;
      s->slotEntry[i] = static_cast<uint16_t>(entry);
      std::memcpy(s->entries[entry].ids, traceId, 32);
      std::memcpy(s->entries[entry].ids + 32, spanId, 16);
      s->entries[entry].activeNs = 0;
      return entry;
    }
    const int32_t entry = s->slotEntry[i];
    if (SameSpanIds(s->entries[entry].ids, traceId, spanId)) return entry;
  }
}

inline void CreditSpan(IterationSpans* s, int32_t target, int64_t ns) {
  if (target >= 0) {
    s->entries[target].activeNs += ns;
  } else if (target == kUntraced) {
    s->untracedNs += ns;
  } else {
    s->overflowNs += ns;
    if (target != kOverflow) NoteOverflowSpanRan(&s->overflow, kFirstOverflowSpan - target);
  }
}

// The spans beyond the table that ran (a lower bound past kMaxOverflowSpans).
inline uint32_t OverflowSpansRan(const IterationSpans* s) { return s->overflow.ranCount; }

// Takes up to `ns` back from a target (never below 0); returns what it took.
int64_t DebitSpan(IterationSpans* s, int32_t target, int64_t ns);

}  // namespace spanprof::loop

#endif  // SPANPROF_LOOP_ITERATION_SPANS_H_
