/*
 * Hands out serial numbers as span and context handles, keeps the tables that resolve them, and
 * turns a switch given as handles into span activations closed and opened in the recorders. Both
 * kinds draw on one per-thread counter, refilled in blocks from a process-wide atomic. Span ids
 * sit in a ring that a period's turnover resizes, context ids in fixed slots. Because the counter
 * never goes back, a number whose entry was overwritten or freed matches nothing later.
 */
#include "native_ext/spans/switch_handles.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "native_ext/spans/contexts.h"

namespace spanprof {

namespace {

// Serials go to threads in blocks of this many (a multiple of
// kContextHandleSlots, so a block has every slot's serials).
constexpr uint64_t kSerialBlock = 1ull << 16;
static_assert(kSerialBlock % kContextHandleSlots == 0);

// Starts at 1 because serial 0 marks an empty entry and "no handle". Relaxed order is enough:
// threads need distinct blocks, and no other data is published through the count.
std::atomic<uint64_t> nextSerialBlock{1};

}  // namespace

bool SwitchHandles::HaveSerials(uint64_t count) {
  // Strict, so that nextSerial_ + count itself still lies in the block. What is left of an old
  // block is abandoned.
  if (nextSerial_ + count < blockEnd_) return true;
  const uint64_t start = nextSerialBlock.fetch_add(kSerialBlock, std::memory_order_relaxed);
  if (start >= kHandleLimit - kSerialBlock) {
    nextSerialBlock.store(kHandleLimit, std::memory_order_relaxed);  // stays spent
    return false;
  }
  nextSerial_ = start;
  blockEnd_ = start + kSerialBlock;
  return true;
}

void SwitchHandles::Reclaimed(uint64_t serial) {
  // Resize reports serials in slot order, not by age, so the bound may only rise.
  if (serial < lowestLive_) return;
  lowestLive_ = serial + 1;
  if (lowestLiveOut_ != nullptr) *lowestLiveOut_ = static_cast<double>(lowestLive_);
}

// `capacity` must be a power of two, as the slot is a bit mask. On failure the old ring stays in
// use untouched. Halving 512 to 256 makes serials 44 and 300 meet in slot 44: 300 stays and the
// lowest live serial becomes at least 45.
bool SwitchHandles::Resize(uint32_t capacity) {
  auto* ring = static_cast<SpanEntry*>(std::calloc(capacity, sizeof(SpanEntry)));
  if (ring == nullptr) return false;
  // Where two entries meet in a smaller ring, the newer one stays.
  for (uint32_t i = 0; i < capacity_; ++i) {
    const SpanEntry& e = ring_[i];
    if (e.serial == 0) continue;
    SpanEntry& to = ring[e.serial & (capacity - 1)];
    if (to.serial < e.serial) {
      if (to.serial != 0) Reclaimed(to.serial);
      to = e;
    } else {
      Reclaimed(e.serial);
    }
  }
  std::free(ring_);
  ring_ = ring;
  capacity_ = capacity;
  return true;
}

uint64_t SwitchHandles::MakeSpan(const char* ids) {
  if (!HaveSerials(0)) return 0;
  if (capacity_ == 0 && !Resize(kFirstSpanHandles)) return 0;
  const uint64_t serial = nextSerial_;
  SpanEntry* e = &ring_[serial & (capacity_ - 1)];
  // Reclaiming a handle made in this same period: the ring is too small
  // for the spans in flight, so it grows (a failed growth reclaims anyway).
  if (e->serial >= periodStart_ && capacity_ < kMaxSpanHandles && Resize(capacity_ * 2)) {
    e = &ring_[serial & (capacity_ - 1)];
  }
  ++nextSerial_;
  ++madeInPeriod_;
  if (e->serial != 0) Reclaimed(e->serial);
  e->serial = serial;
  std::memcpy(e->ids, ids, sizeof(e->ids));
  return serial;
}

void SwitchHandles::EndPeriod() {
  const uint64_t made = madeInPeriod_;
  if (made == 0) return;  // another profiler's reset ended this period already
  periodStart_ = nextSerial_;
  madeInPeriod_ = 0;
  // At 512 entries, fewer than 128 handles made halves the ring, one step a period; if that fails,
  // the larger ring simply stays.
  if (capacity_ > kFirstSpanHandles && made < capacity_ / 4) Resize(capacity_ / 2);
}

uint64_t SwitchHandles::NextSerialFor(uint32_t slot) {
  if (!HaveSerials(kContextHandleSlots)) return 0;
  // From nextSerial_ 70 and slot 3: (3 + 64 - 6) % 64 = 61, giving serial 131, and 131 % 64 is 3,
  // where ContextOf looks. The serials skipped are never issued.
  uint64_t serial = nextSerial_ + (slot + kContextHandleSlots - nextSerial_ % kContextHandleSlots) %
                                      kContextHandleSlots;
  if (serial >= kHandleLimit) return 0;
  nextSerial_ = serial + 1;
  return serial;
}

void SwitchHandles::DropContext(ContextEntry& e) {
  // Copied first, since clearing the entry wipes the id that must be released.
  const uint32_t id = e.contextId;
  e = ContextEntry{};
  ReleaseContextId(contextIds_, id);
}

uint32_t SwitchHandles::ContextCount() const {
  uint32_t count = 0;
  for (const ContextEntry& e : contexts_) count += e.serial != 0;
  return count;
}

void SwitchHandles::FreeSpans() {
  // Publishes the new bound even from the destructor, so the lowestLiveOut_ target must outlive
  // this object while a ring exists.
  if (ring_ != nullptr && nextSerial_ > 1) Reclaimed(nextSerial_ - 1);
  std::free(ring_);
  ring_ = nullptr;
  capacity_ = 0;
}

void SwitchHandles::Free() {
  FreeSpans();
  for (ContextEntry& e : contexts_) {
    if (e.serial != 0) DropContext(e);
  }
  periodStart_ = nextSerial_;
  madeInPeriod_ = 0;
}

bool SwitchByHandles(const SpanRecorders& recorders, const SwitchHandles& handles,
                     uint64_t exitHandle, uint64_t enterHandle, uint64_t spanHandle,
                     int64_t (*clock)()) {
  const uint32_t exitId = exitHandle == 0 ? kNoContextId : handles.ContextOf(exitHandle);
  const uint32_t enterId = enterHandle == 0 ? kNoContextId : handles.ContextOf(enterHandle);
  const char* ids = spanHandle == 0 ? nullptr : handles.SpanIds(spanHandle);
  const bool accepted = (exitHandle == 0 || exitId != kNoContextId) &&
                        (enterHandle == 0 || enterId != kNoContextId) &&
                        (spanHandle == 0 || ids != nullptr);
  // Returns before the clock is read when neither half has a context.
  if (exitId == kNoContextId && enterId == kNoContextId) return accepted;
  const int64_t now = clock();
  const char* spanId = ids == nullptr ? nullptr : ids + kTraceIdLength;
  // Neither id can be kNoContextId here, so equal ids mean one real context going from span to
  // span.
  if (exitId == enterId) {
    SwitchSpanActivations(recorders, enterId, ids, spanId, now);
    return accepted;
  }
  if (exitId != kNoContextId) CloseSpanActivations(recorders, exitId, now);
  if (enterId != kNoContextId) OpenSpanActivations(recorders, enterId, ids, spanId, now);
  return accepted;
}

}  // namespace spanprof
