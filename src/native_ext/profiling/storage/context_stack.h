// The open span activations of one context object, innermost on top. The
// first two live in place; deeper nesting moves them into an arena array of
// 8 that grows by half whenever it is full, up to the depth cap.
//
// Every enter on a context pushes something and every exit pops one, so
// that enters and exits stay paired even when an enter records nothing (its
// trace is filtered out, its ids are not recordable, the stack is at its cap
// or the arena is out of memory): such an enter pushes a marker, which the
// matching exit pops without filing anything. Markers take no memory: they
// are counted, those above an activation in its end time (unused while it
// is open), those below every activation in the stack.
#ifndef SPANPROF_PROFILING_CONTEXT_STACK_H_
#define SPANPROF_PROFILING_CONTEXT_STACK_H_

#include <cstdint>

#include "native_ext/profiling/storage/span_activation.h"
#include "native_ext/util/arena.h"

namespace spanprof {

constexpr int32_t kInPlaceActivations = 2;
constexpr int32_t kFirstArrayActivations = 8;
// Real span nesting on one context is a handful of levels; a context that
// is entered over and over without exits (a leaked span) must not grow its
// stack without bound. 256 open activations are far beyond any real nesting
// and cost at most 16 KiB per context and profiler (about 55 KiB of arena
// counting the arrays outgrown on the way); deeper enters become markers.
constexpr int32_t kMaxContextDepth = 256;

struct ContextStack {
  int32_t count;     // activations, markers not included
  int32_t capacity;
  SpanActivation inPlace[kInPlaceActivations];
  SpanActivation* array;  // once set, holds every entry
  int64_t markersBelow;   // markers pushed while no activation was open
};

inline ContextStack NewContextStack() {
  ContextStack s{};
  s.capacity = kInPlaceActivations;
  return s;
}

inline SpanActivation* ContextStackEntry(ContextStack* s, int32_t i) {
  return s->array != nullptr ? &s->array[i] : &s->inPlace[i];
}

// Room for a new top activation: its slot, with its marker count (end
// time) zeroed and the rest not cleared; or nullptr, the stack unchanged,
// when the stack is at its depth cap or the arena has no memory (the caller
// then pushes a marker). The popped entry stays readable until the next
// push.
SpanActivation* ContextStackPushSlow(ContextStack* s, Arena* arena);
inline SpanActivation* ContextStackPush(ContextStack* s, Arena* arena) {
  // Inline for the usual case: a context with no other span open.
  if (s->array == nullptr && s->count < kInPlaceActivations) {
    SpanActivation* slot = &s->inPlace[s->count++];
    slot->endNanos = 0;
    return slot;
  }
  return ContextStackPushSlow(s, arena);
}

inline void ContextStackPushMarker(ContextStack* s) {
  if (s->count == 0) {
    ++s->markersBelow;
  } else {
    ++ContextStackEntry(s, s->count - 1)->endNanos;
  }
}

// Pops the top entry: the activation, still readable where it was, or
// nullptr when the top was a marker or the stack was empty.
inline SpanActivation* ContextStackPop(ContextStack* s) {
  if (s->count == 0) {
    if (s->markersBelow > 0) --s->markersBelow;
    return nullptr;
  }
  SpanActivation* top = ContextStackEntry(s, s->count - 1);
  if (top->endNanos > 0) {
    --top->endNanos;
    return nullptr;
  }
  --s->count;
  return top;
}

inline bool ContextStackIsEmpty(const ContextStack* s) {
  return s->count == 0 && s->markersBelow == 0;
}

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_CONTEXT_STACK_H_
