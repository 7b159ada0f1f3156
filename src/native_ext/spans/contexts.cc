#include "native_ext/spans/contexts.h"

#include <cstring>

#include "native_ext/profiling/storage/activation_index.h"
#include "native_ext/util/context_ids.h"
#include "native_ext/profiling/storage/context_stack.h"
#include "native_ext/profiling/profilers/trace_id_filters.h"
#include "native_ext/spans/span_recorders.h"

namespace spanprof {
namespace {

bool AllZeroDigits(const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != '0') return false;
  }
  return true;
}

// Adds a new empty stack for a context that has none (it retains the
// context id); nullptr when the table cannot grow.
ContextStack* AddStack(Profiler* p, uint32_t key) {
  IntHashTable<uint32_t, ContextStack>* stacks = &p->contextStacks;
  uint32_t slot;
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

// The context's stack for an enter, added when the key is absent; nullptr
// when the table cannot grow. Mostly the stack is there already, open or
// parked empty by the context's last exit, and one lookup finds it. The
// helpers on the path of every enter and exit are inline, and what only
// some calls need is not.
inline ContextStack* StackForEnter(Profiler* p, uint32_t key) {
  const uint32_t slot = p->contextStacks.Find(key);
  if (slot != p->contextStacks.kNotFound) return &p->contextStacks.ValueAt(slot);
  return AddStack(p, key);
}

void DropStack(Profiler* p, uint32_t slot) {
  const uint32_t key = p->contextStacks.KeyAt(slot);
  p->contextStacks.EraseAt(slot);
  ReleaseContextId(p->contextIds, key);
}

// Parks the emptied stack of a context that is not parked yet; the stack
// parked longest goes instead, unless it was entered again since and is
// open.
void ParkAnotherStack(Profiler* p, uint32_t key) {
  uint32_t replaced;
  if (!p->parkedStacks.Park(key, &replaced)) return;
  const uint32_t slot = p->contextStacks.Find(replaced);
  if (slot != p->contextStacks.kNotFound &&
      ContextStackIsEmpty(&p->contextStacks.ValueAt(slot))) {
    DropStack(p, slot);
  }
}

// Keeps the stack of a context whose exit emptied it for the context's next
// enter. Mostly it is parked already, from the pair before.
inline void ParkEmptiedStack(Profiler* p, uint32_t key) {
  if (!p->parkedStacks.Holds(key)) ParkAnotherStack(p, key);
}

// The trace id is hashed at most once per call, and only when a profiler
// filters.
struct TraceIdHashOnce {
  const char* traceId;
  bool hashed = false;
  uint64_t hash = 0;
  uint64_t Get() {
    if (!hashed) {
      hash = TraceIdHash(traceId, kTraceIdLength);
      hashed = true;
    }
    return hash;
  }
};

// Pushes an activation with the given ids, or a marker when `traceId` is
// null or the stack takes no more activations.
inline void PushActivation(Profiler* p, ContextStack* stack, const char* traceId,
                           const char* spanId, int64_t startNanos) {
  SpanActivation* a = traceId != nullptr ? ContextStackPush(stack, &p->arena) : nullptr;
  if (a == nullptr) {
    ContextStackPushMarker(stack);
    return;
  }
  std::memcpy(a->traceIdHex, traceId, kTraceIdLength);
  std::memcpy(a->spanIdHex, spanId, kSpanIdLength);
  a->startNanos = startNanos;
}

// Pushes an activation (or a marker, for a trace the profiler filters out)
// onto a profiler's stack of a context.
inline void PushOnto(Profiler* p, ContextStack* stack, const char* traceId, const char* spanId,
                     int64_t startNanos, TraceIdHashOnce* traceHash) {
  if (traceId != nullptr && p->onlyFilteredStacktraces && !HoldsTraceIdHash(*p, traceHash->Get())) {
    traceId = nullptr;
  }
  PushActivation(p, stack, traceId, spanId, startNanos);
}

// Pops the top entry of a profiler's stack and, when it is an activation
// (a marker's enter recorded nothing, so neither does its exit), closes it
// at `endNanos` and files it. Buckets before the run's start do not
// exist; an activation still open from before a collection that got no
// profile is filed from bucket 0.
inline void PopAndFile(Profiler* p, ContextStack* stack, int64_t endNanos) {
  SpanActivation* a = ContextStackPop(stack);
  if (a == nullptr) return;
  a->endNanos = endNanos;
  FileActivation(&p->arena, p->activationIndex, p->startHrtime, &p->filingCache, *a);
}

inline void ExitOne(Profiler* p, uint32_t contextKey, int64_t endNanos) {
  if (!p->running) return;
  const uint32_t slot = p->contextStacks.Find(contextKey);
  if (slot == p->contextStacks.kNotFound) return;
  ContextStack* stack = &p->contextStacks.ValueAt(slot);
  PopAndFile(p, stack, endNanos);
  if (ContextStackIsEmpty(stack)) ParkEmptiedStack(p, contextKey);
}

}  // namespace

bool IsRecordableTraceId(const char* bytes, size_t length) {
  return length == kTraceIdLength && !AllZeroDigits(bytes, length);
}

bool IsRecordableSpanId(const char* bytes, size_t length) {
  return length == kSpanIdLength && !AllZeroDigits(bytes, length);
}

void OpenSpanActivations(const SpanRecorders& recorders, uint32_t contextKey,
                         const char* traceId, const char* spanId, int64_t startNanos) {
  const ProfilerRegistry& profilers = *recorders.profilers;
  TraceIdHashOnce traceHash{traceId};
  for (int32_t i = 0; i < profilers.count; ++i) {
    Profiler* p = profilers.profilers[i];
    if (!p->running) continue;
    ContextStack* stack = StackForEnter(p, contextKey);
    if (stack != nullptr) PushOnto(p, stack, traceId, spanId, startNanos, &traceHash);
  }
  WatchSpanEntered(recorders, contextKey, traceId, spanId, startNanos);
}

void ExitContextForProfiler(Profiler* p, uint32_t contextKey, int64_t endNanos) {
  ExitOne(p, contextKey, endNanos);
}

void CloseSpanActivations(const SpanRecorders& recorders, uint32_t contextKey, int64_t endNanos) {
  const ProfilerRegistry& profilers = *recorders.profilers;
  for (int32_t i = 0; i < profilers.count; ++i) {
    ExitOne(profilers.profilers[i], contextKey, endNanos);
  }
  WatchSpanExited(recorders, contextKey, endNanos);
}

void SwitchSpanActivations(const SpanRecorders& recorders, uint32_t contextKey,
                           const char* traceId, const char* spanId, int64_t nowNanos) {
  const ProfilerRegistry& profilers = *recorders.profilers;
  TraceIdHashOnce traceHash{traceId};
  for (int32_t i = 0; i < profilers.count; ++i) {
    Profiler* p = profilers.profilers[i];
    if (!p->running) continue;
    // Emptied or not, the stack stays for the enter that follows.
    ContextStack* stack = StackForEnter(p, contextKey);
    if (stack == nullptr) continue;
    PopAndFile(p, stack, nowNanos);
    PushOnto(p, stack, traceId, spanId, nowNanos, &traceHash);
  }
  WatchSpanExited(recorders, contextKey, nowNanos);
  WatchSpanEntered(recorders, contextKey, traceId, spanId, nowNanos);
}

}  // namespace spanprof
