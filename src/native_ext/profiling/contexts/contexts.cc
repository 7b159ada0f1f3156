#include "native_ext/profiling/contexts/contexts.h"

#include <cstring>

#include "native_ext/profiling/storage/activation_index.h"
#include "native_ext/profiling/contexts/context_ids.h"
#include "native_ext/profiling/storage/context_stack.h"
#include "native_ext/profiling/contexts/trace_id_filters.h"
#include "native_ext/profiling/contexts/span_recorders.h"

namespace spanprof {
namespace {

bool AllZeroDigits(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != '0') return false;
  }
  return true;
}

// The context's stack for an enter, adding a new empty one (which retains
// the context id) when the key is absent; nullptr when the table cannot
// grow. Mostly the stack is there already, open or parked empty by the
// context's last exit, and one lookup finds it.
ContextStack* StackForEnter(Profiler* p, uint32_t key) {
  IntHashTable<uint32_t, ContextStack>* stacks = &p->contextStacks;
  uint32_t slot = stacks->Find(key);
  if (slot != stacks->kNotFound) return &stacks->ValueAt(slot);
  if (stacks->Insert(key, &slot) == InsertResult::kFailed) return nullptr;
  // As a new stack, but without clearing the two in-place entries: every
  // push writes all of an entry that is read later (the end time is
  // written by the exit that files it).
  ContextStack* stack = &stacks->ValueAt(slot);
  stack->count = 0;
  stack->capacity = kInPlaceActivations;
  stack->array = nullptr;
  stack->markersBelow = 0;
  RetainContextId(p->contextIds, key);
  if (stacks->size() > p->contextStacksPeak) p->contextStacksPeak = stacks->size();
  return stack;
}

void DropStack(Profiler* p, uint32_t slot) {
  const uint32_t key = p->contextStacks.KeyAt(slot);
  p->contextStacks.EraseAt(slot);
  ReleaseContextId(p->contextIds, key);
}

// Keeps the stack of a context whose exit emptied it for the context's next
// enter; the stack parked longest goes instead, unless it was entered again
// since and is open.
void ParkEmptiedStack(Profiler* p, uint32_t key) {
  ParkedStacks& parked = p->parkedStacks;
  if (parked.Holds(key)) return;
  uint32_t replaced;
  if (!parked.Park(key, &replaced)) return;
  const uint32_t slot = p->contextStacks.Find(replaced);
  if (slot != p->contextStacks.kNotFound &&
      ContextStackIsEmpty(&p->contextStacks.ValueAt(slot))) {
    DropStack(p, slot);
  }
}

// Pushes an activation (or a marker) onto a profiler's stack of a context;
// the trace id is hashed at most once per call, and only when a profiler
// filters.
void PushOnto(Profiler* p, ContextStack* stack, const char* traceId, const char* spanId,
              int64_t startNanos, bool* hashed, uint64_t* traceHash) {
  bool records = traceId != nullptr;
  if (records && p->onlyFilteredStacktraces) {
    if (!*hashed) {
      *traceHash = TraceIdHash(traceId, kTraceIdLength);
      *hashed = true;
    }
    records = HoldsTraceIdHash(*p, *traceHash);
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

// Pops the top entry of a profiler's stack and, when it is an activation
// (a marker's enter recorded nothing, so neither does its exit), closes it
// at `endNanos` and files it. Buckets before the run's start do not
// exist; an activation still open from before a collection that got no
// profile is filed from bucket 0.
void PopAndFile(Profiler* p, ContextStack* stack, int64_t endNanos) {
  SpanActivation* a = ContextStackPop(stack);
  if (a == nullptr) return;
  a->endNanos = endNanos;
  FileActivation(&p->arena, p->activationIndex, p->startHrtime, &p->filingCache, *a);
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
  bool hashed = false;
  uint64_t traceHash = 0;
  for (int32_t i = 0; i < registry.count; ++i) {
    Profiler* p = registry.profilers[i];
    if (!p->running) continue;
    ContextStack* stack = StackForEnter(p, contextKey);
    if (stack != nullptr) PushOnto(p, stack, traceId, spanId, startNanos, &hashed, &traceHash);
  }
  WatchSpanEntered(registry, contextKey, traceId, spanId, startNanos);
}

void ExitContextForProfiler(Profiler* p, uint32_t contextKey, int64_t endNanos) {
  if (!p->running) return;
  const uint32_t slot = p->contextStacks.Find(contextKey);
  if (slot == p->contextStacks.kNotFound) return;
  ContextStack* stack = &p->contextStacks.ValueAt(slot);
  PopAndFile(p, stack, endNanos);
  if (ContextStackIsEmpty(stack)) ParkEmptiedStack(p, contextKey);
}

void CloseSpanActivations(ProfilerRegistry& registry, uint32_t contextKey, int64_t endNanos) {
  for (int32_t i = 0; i < registry.count; ++i) {
    ExitContextForProfiler(registry.profilers[i], contextKey, endNanos);
  }
  WatchSpanExited(registry, contextKey, endNanos);
}

void SwitchSpanActivations(ProfilerRegistry& registry, uint32_t contextKey,
                           const char* traceId, const char* spanId, int64_t nowNanos) {
  bool hashed = false;
  uint64_t traceHash = 0;
  for (int32_t i = 0; i < registry.count; ++i) {
    Profiler* p = registry.profilers[i];
    if (!p->running) continue;
    // Emptied or not, the stack stays for the enter that follows.
    ContextStack* stack = StackForEnter(p, contextKey);
    if (stack == nullptr) continue;
    PopAndFile(p, stack, nowNanos);
    PushOnto(p, stack, traceId, spanId, nowNanos, &hashed, &traceHash);
  }
  WatchSpanExited(registry, contextKey, nowNanos);
  WatchSpanEntered(registry, contextKey, traceId, spanId, nowNanos);
}

}  // namespace spanprof
