// Handles a context manager switches spans with: a span handle stands for a
// span's trace id and span id, read and tested once; a context handle for a
// context object, looked up once. A switch by handles then costs no string
// conversion, no identity hash and no lookup of the object.
//
// A handle is a serial number, unique among all handles of either kind for
// the life of the process, on every thread (they count up from 1 and stay
// below 2^53, so script holds them exactly as numbers; each thread's handles
// take serials in blocks from one process-wide count, so a number passed
// from one thread to another names nothing there). A handle is honoured only while
// its entry still carries that serial, so a handle that was reclaimed, one
// from before the state was freed, or any other number is refused: it never
// stands for another span or context.
//
// Span handles live in a ring indexed by serial: making one reclaims the
// oldest. The ring grows while handles turn over faster than once a
// period (between storage resets) and shrinks when a period made few, up
// to kMaxSpanHandles entries. Context handles are few (a manager's own
// objects) and bounded by kContextHandleSlots; each holds its context id
// until the state is freed, which happens once no profiler runs.
#ifndef SPANPROF_SPANS_SWITCH_HANDLES_H_
#define SPANPROF_SPANS_SWITCH_HANDLES_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/util/context_ids.h"
#include "native_ext/spans/span_recorders.h"
#include "native_ext/profiling/storage/span_activation.h"

namespace spanprof {

constexpr uint32_t kFirstSpanHandles = 256;
constexpr uint32_t kMaxSpanHandles = 16384;
constexpr uint32_t kContextHandleSlots = 64;
// Serials stay below this so that every handle is an exact script number.
constexpr uint64_t kHandleLimit = 1ull << 53;

class SwitchHandles {
 public:
  // Context handles hold ids of `contextIds`, the thread's table.
  explicit SwitchHandles(ContextIdTable* contextIds = nullptr) : contextIds_(contextIds) {}
  void SetContextIds(ContextIdTable* contextIds) { contextIds_ = contextIds; }
  ~SwitchHandles() { FreeSpans(); }
  SwitchHandles(const SwitchHandles&) = delete;
  SwitchHandles& operator=(const SwitchHandles&) = delete;

  // A handle for 48 bytes (a trace id then a span id, already tested as
  // recordable), or 0 when there is no memory.
  uint64_t MakeSpan(const char* ids);

  // The 48 id bytes of a live span handle, or nullptr.
  const char* SpanIds(uint64_t handle) const {
    if (capacity_ == 0) return nullptr;
    const SpanEntry& e = ring_[handle & (capacity_ - 1)];
    return e.serial == handle && handle != 0 ? e.ids : nullptr;
  }

  // A handle that holds `contextId`, the same one for an id that has one
  // already; 0 when every slot is taken by a context for which
  // `stillWanted(id)` holds.
  template <typename StillWanted>
  uint64_t MakeContext(uint32_t contextId, StillWanted stillWanted);

  // The context id of a live context handle, or kNoContextId.
  uint32_t ContextOf(uint64_t handle) const {
    const ContextEntry& e = contexts_[handle % kContextHandleSlots];
    return e.serial == handle && handle != 0 ? e.contextId : kNoContextId;
  }

  // A storage reset of a profiler: the period ends. Shrinks a ring that a
  // burst grew when the period made few span handles.
  void EndPeriod();

  // Frees the ring and gives back every context id held; every handle made
  // so far is refused from now on.
  void Free();

  uint32_t SpanCapacity() const { return capacity_; }

  // Every span handle below this one has been reclaimed or freed, or may
  // have been; the ones from here on that were made are still honoured.
  uint64_t LowestLiveSerial() const { return lowestLive_; }
  // Where to write that number whenever it changes (script reads it to
  // know which cached handles to make again without asking); null for
  // nowhere.
  void SetLowestLiveOut(double* out) { lowestLiveOut_ = out; }
  uint32_t ContextCount() const;

 private:
  ContextIdTable* contextIds_ = nullptr;
  struct SpanEntry {
    uint64_t serial;
    char ids[kTraceIdLength + kSpanIdLength];
  };
  struct ContextEntry {
    uint64_t serial = 0;
    uint32_t contextId = kNoContextId;
  };

  bool Resize(uint32_t capacity);
  void FreeSpans();
  void DropContext(ContextEntry& e);
  // The next serial that is ≡ `slot` modulo kContextHandleSlots.
  uint64_t NextSerialFor(uint32_t slot);
  // Makes sure the serials from nextSerial_ up to `count` past it are this
  // thread's, taking a new block when they are not; false past the limit.
  bool HaveSerials(uint64_t count);

  SpanEntry* ring_ = nullptr;
  uint32_t capacity_ = 0;        // 0 or a power of two
  uint64_t nextSerial_ = 1;
  uint64_t blockEnd_ = 0;        // nextSerial_ up to here are this thread's
  uint64_t periodStart_ = 1;     // first serial of the current period
  uint64_t madeInPeriod_ = 0;    // span handles made since periodStart_
  ContextEntry contexts_[kContextHandleSlots];
  uint64_t lowestLive_ = 1;
  double* lowestLiveOut_ = nullptr;
  void Reclaimed(uint64_t serial);
};

template <typename StillWanted>
uint64_t SwitchHandles::MakeContext(uint32_t contextId, StillWanted stillWanted) {
  uint32_t free = kContextHandleSlots;
  for (uint32_t i = 0; i < kContextHandleSlots; ++i) {
    ContextEntry& e = contexts_[i];
    if (e.serial != 0 && e.contextId == contextId) return e.serial;
    if (e.serial != 0 && !stillWanted(e.contextId)) DropContext(e);
    if (e.serial == 0 && free == kContextHandleSlots) free = i;
  }
  if (free == kContextHandleSlots) return 0;
  const uint64_t serial = NextSerialFor(free);
  if (serial == 0) return 0;
  contexts_[free].serial = serial;
  contexts_[free].contextId = contextId;
  RetainContextId(contextIds_, contextId);
  return serial;
}

// Exits the context of `exitHandle`, then enters the span of `spanHandle`
// on the context of `enterHandle`, at one reading of `clock`, in every
// running profiler. 0 stands for none of each; a span handle that is 0 or
// refused enters a marker (recording nothing, but paired with the next
// exit), a context handle that is refused skips its half. Returns false
// when any nonzero handle was refused.
bool SwitchByHandles(const SpanRecorders& recorders, const SwitchHandles& handles,
                     uint64_t exitHandle, uint64_t enterHandle, uint64_t spanHandle,
                     int64_t (*clock)());

}  // namespace spanprof

#endif  // SPANPROF_SPANS_SWITCH_HANDLES_H_
