/*
 * Takes over pushes once the in-place slots are full, moving the entries into ever larger arena
 * arrays; a null result leaves the stack unchanged.
 */
#include "native_ext/profiling/storage/context_stack.h"

#include <cstring>

namespace spanprof {
namespace {

// The outgrown array is not given back to the arena.
bool MoveTo(ContextStack* s, Arena* arena, int32_t capacity) {
  void* memory = ArenaAllocate(arena, sizeof(SpanActivation) * static_cast<uint64_t>(capacity));
  if (memory == nullptr) return false;
  SpanActivation* array = static_cast<SpanActivation*>(memory);
  // Copied before s->array changes, because ContextStackEntry finds the old entries through it.
  std::memcpy(array, ContextStackEntry(s, 0), sizeof(SpanActivation) * s->count);
  s->array = array;
  s->capacity = capacity;
  return true;
}

SpanActivation* Room(ContextStack* s, Arena* arena) {
  if (s->array == nullptr) {
    if (s->count < kInPlaceActivations) return &s->inPlace[s->count++];
    if (!MoveTo(s, arena, kFirstArrayActivations)) return nullptr;
  }
  if (s->count >= s->capacity) {
    if (s->capacity >= kMaxContextDepth) return nullptr;
    // Capacities run 8, 12, 18, 27, 40, 60, 90, 135, 202, then 303 is cut to 256.
    int64_t grown = static_cast<int64_t>(s->capacity) * 3 / 2;
    if (grown > kMaxContextDepth) grown = kMaxContextDepth;
    if (!MoveTo(s, arena, static_cast<int32_t>(grown))) return nullptr;
  }
  return &s->array[s->count++];
}

}  // namespace

SpanActivation* ContextStackPushSlow(ContextStack* s, Arena* arena) {
  SpanActivation* slot = Room(s, arena);
  if (slot != nullptr) slot->endNanos = 0;
  return slot;
}

}  // namespace spanprof
