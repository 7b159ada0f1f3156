#include "native_ext/profiling/contexts.h"

#include <cstring>

#include "native_ext/profiling/activation_index.h"
#include "native_ext/profiling/context_ids.h"
#include "native_ext/profiling/context_stack.h"
#include "native_ext/profiling/trace_id_filters.h"

namespace spanprof {
namespace {

bool AllZeroDigits(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != '0') return false;
  }
  return true;
}

// The slot of the context's stack, inserting a new empty one (which
// retains the context id) when the key is absent; false when the table
// cannot grow.
bool FindOrInsertStack(IntHashTable<uint32_t, ContextStack>* stacks, uint32_t key,
                       uint32_t* slot) {
  // An insertion rebuilds the table when it is at its bound, even for a key
  // that is already there, so only then is the key looked up first.
  if (stacks->used() >= stacks->bound()) {
    *slot = stacks->Find(key);
    if (*slot != stacks->kNotFound) return true;
  }
  const InsertResult result = stacks->Insert(key, slot);
  if (result == InsertResult::kFailed) return false;
  if (result != InsertResult::kPresent) {
    // As a new stack, but without clearing the two in-place entries: every
    // push writes all of an entry that is read later (the end time is
    // written by the exit that files it).
    ContextStack& stack = stacks->ValueAt(*slot);
    stack.count = 0;
    stack.capacity = kInPlaceActivations;
    stack.array = nullptr;
    stack.markersBelow = 0;
    RetainContextId(key);
  }
  return true;
}

void DropStack(Profiler* p, uint32_t slot) {
  const uint32_t key = p->contextStacks.KeyAt(slot);
  p->contextStacks.EraseAt(slot);
  ReleaseContextId(key);
}

// The trace id's hash, computed at most once per call, and only when a
// profiler filters.
struct TraceHash {
  bool hashed = false;
  uint64_t value = 0;
};

// Pushes an activation (or a marker) onto a profiler's stack of a context.
void PushOnto(Profiler* p, ContextStack* stack, const char* traceId, const char* spanId,
              int64_t startNanos, TraceHash* hash) {
  bool records = traceId != nullptr;
  if (records && p->onlyFilteredStacktraces) {
    if (!hash->hashed) {
      hash->value = TraceIdHash(traceId, kTraceIdLength);
      hash->hashed = true;
    }
    records = HoldsTraceIdHash(*p, hash->value);
  }
  SpanActivation* a = records ? ContextStackPush(stack, &p->arena) : nullptr;
  if (a == nullptr) {
    ContextStackPushMarker(stack);
    return;
  }
  std::memcpy(a->traceIdHex, traceId, kTraceIdLength);
  std::memcpy(a->spanIdHex, spanId, kSpanIdLength);
  a->startNanos = startNanos;
}

// Pops the top entry of a profiler's stack and, when it is an activation,
// closes it at `endNanos` and files it.
void PopAndFile(Profiler* p, ContextStack* stack, int64_t endNanos) {
  SpanActivation* a = ContextStackPop(stack);
  // A marker: its enter recorded nothing, so neither does its exit.
  if (a == nullptr) return;
  a->endNanos = endNanos;
  // Buckets before the run's start do not exist; an activation still open
  // from before a collection that got no profile is filed from bucket 0.
  int64_t bucket = BucketOf(a->startNanos, p->startHrtime);
  if (bucket < 0) bucket = 0;
  const int64_t last = BucketOf(endNanos, p->startHrtime);
  for (; bucket <= last; ++bucket) {
    ActivationBlock* head = BucketForFiling(&p->arena, p->activationIndex, bucket);
    if (head != nullptr) AppendToBucket(&p->arena, head, *a);
  }
}

}  // namespace

bool IsRecordableTraceId(const char* bytes, size_t length) {
  return length == kTraceIdLength && !AllZeroDigits(bytes, length);
}

bool IsRecordableSpanId(const char* bytes, size_t length) {
  return length == kSpanIdLength && !AllZeroDigits(bytes, length);
}

void OpenSpanActivations(ProfilerRegistry& registry, uint32_t contextKey,
                         const char* traceId, const char* spanId, int64_t startNanos) {
  TraceHash hash;
  for (int32_t i = 0; i < registry.count; ++i) {
    Profiler* p = registry.profilers[i];
    if (!p->running) continue;
    uint32_t slot;
    if (!FindOrInsertStack(&p->contextStacks, contextKey, &slot)) continue;
    PushOnto(p, &p->contextStacks.ValueAt(slot), traceId, spanId, startNanos, &hash);
  }
}

void ExitContextForProfiler(Profiler* p, uint32_t contextKey, int64_t endNanos) {
  if (!p->running) return;
  const uint32_t slot = p->contextStacks.Find(contextKey);
  if (slot == p->contextStacks.kNotFound) return;
  ContextStack* stack = &p->contextStacks.ValueAt(slot);
  PopAndFile(p, stack, endNanos);
  if (ContextStackIsEmpty(stack)) DropStack(p, slot);
}

void SwitchSpanActivations(ProfilerRegistry& registry, uint32_t contextKey,
                           const char* traceId, const char* spanId, int64_t nowNanos) {
  TraceHash hash;
  for (int32_t i = 0; i < registry.count; ++i) {
    Profiler* p = registry.profilers[i];
    if (!p->running) continue;
    uint32_t slot = p->contextStacks.Find(contextKey);
    if (slot != p->contextStacks.kNotFound) {
      // Emptied or not, the stack stays for the enter that follows.
      PopAndFile(p, &p->contextStacks.ValueAt(slot), nowNanos);
    } else if (!FindOrInsertStack(&p->contextStacks, contextKey, &slot)) {
      continue;
    }
    PushOnto(p, &p->contextStacks.ValueAt(slot), traceId, spanId, nowNanos, &hash);
  }
}

void CloseSpanActivations(ProfilerRegistry& registry, uint32_t contextKey, int64_t endNanos) {
  for (int32_t i = 0; i < registry.count; ++i) {
    ExitContextForProfiler(registry.profilers[i], contextKey, endNanos);
  }
}

}  // namespace spanprof
