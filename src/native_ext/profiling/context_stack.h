// The open span activations of one context object, innermost on top. The
// first two live in place; deeper nesting moves them into an arena array of
// 8 that grows by half whenever it is full.
#ifndef SPANPROF_PROFILING_CONTEXT_STACK_H_
#define SPANPROF_PROFILING_CONTEXT_STACK_H_

#include <cstdint>

#include "native_ext/profiling/span_activation.h"
#include "native_ext/util/arena.h"

namespace spanprof {

constexpr int32_t kInPlaceActivations = 2;
constexpr int32_t kFirstArrayActivations = 8;

struct ContextStack {
  int32_t count;
  int32_t capacity;
  SpanActivation inPlace[kInPlaceActivations];
  SpanActivation* array;  // once set, holds every entry
};

inline ContextStack NewContextStack() {
  ContextStack s{};
  s.capacity = kInPlaceActivations;
  return s;
}

inline SpanActivation* ContextStackEntry(ContextStack* s, int32_t i) {
  return s->array != nullptr ? &s->array[i] : &s->inPlace[i];
}

// Room for a new top entry: its slot, not cleared, or nullptr (the stack
// unchanged) when the arena has no memory. Popping is lowering `count`; the
// popped entry stays readable until the next push.
SpanActivation* ContextStackPush(ContextStack* s, Arena* arena);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_CONTEXT_STACK_H_
