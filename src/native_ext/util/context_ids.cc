#include "native_ext/util/context_ids.h"

#include <cstdlib>
#include <cstring>

namespace spanprof {
namespace {

constexpr uint32_t kFirstSlotCount = 16;

}  // namespace

uint32_t ContextIds::HomeOf(uint32_t id) const { return entries_[id].hash & (slotCount_ - 1); }

bool ContextIds::GrowSlots() {
  const uint32_t count = slotCount_ == 0 ? kFirstSlotCount : slotCount_ * 2;
  if (count < slotCount_) return false;
  uint32_t* slots = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * count));
  if (slots == nullptr) return false;
  std::memset(slots, 0xff, sizeof(uint32_t) * count);  // every slot kNoContextId
  const uint32_t mask = count - 1;
  for (uint32_t j = 0; j < slotCount_; ++j) {
    const uint32_t id = slots_[j];
    if (id == kNoContextId) continue;
    uint32_t i = entries_[id].hash & mask;
    while (slots[i] != kNoContextId) i = (i + 1) & mask;
    slots[i] = id;
  }
  std::free(slots_);
  slots_ = slots;
  slotCount_ = count;
  return true;
}

uint32_t ContextIds::Add(uint32_t hash) {
  // At most half the slots in use keeps probe runs short.
  if (2 * (liveCount_ + 1) > slotCount_ && !GrowSlots()) return kNoContextId;
  uint32_t id = freeHead_;
  if (id == kNoContextId) {
    if (entryCount_ == entryCapacity_) {
      const uint32_t capacity = entryCapacity_ == 0 ? kFirstSlotCount : entryCapacity_ * 2;
      if (capacity < entryCapacity_ || capacity == kNoContextId) return kNoContextId;
      void* grown = std::realloc(entries_, sizeof(Entry) * capacity);
      if (grown == nullptr) return kNoContextId;
      entries_ = static_cast<Entry*>(grown);
      entryCapacity_ = capacity;
    }
    id = entryCount_++;
  } else {
    freeHead_ = entries_[id].nextFree;
  }
  entries_[id] = Entry{hash, 0, kNoContextId, true};
  const uint32_t mask = slotCount_ - 1;
  uint32_t i = hash & mask;
  while (slots_[i] != kNoContextId) i = (i + 1) & mask;
  slots_[i] = id;
  ++liveCount_;
  lastFound_ = id;
  return id;
}

// Removes the id's slot and closes the gap by moving back every later entry
// of the run that may sit there, so lookups need no tombstones and a table
// of short-lived contexts never has to be rebuilt.
void ContextIds::Unlink(uint32_t id) {
  const uint32_t mask = slotCount_ - 1;
  uint32_t hole = HomeOf(id);
  while (slots_[hole] != id) hole = (hole + 1) & mask;
  for (uint32_t i = (hole + 1) & mask; slots_[i] != kNoContextId; i = (i + 1) & mask) {
    const uint32_t home = HomeOf(slots_[i]);
    // The entry at i may fill the hole unless its home lies cyclically in
    // (hole, i]: then it would end up before its home.
    const bool homeAfterHole = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (homeAfterHole) continue;
    slots_[hole] = slots_[i];
    hole = i;
  }
  slots_[hole] = kNoContextId;
  entries_[id].live = false;
  entries_[id].nextFree = freeHead_;
  freeHead_ = id;
  --liveCount_;
}

uint32_t ContextIds::Idle(uint32_t id) {
  const uint32_t previous = idle_;
  idle_ = id;
  if (previous == kNoContextId || previous == id || !IsLive(previous) ||
      entries_[previous].refs != 0) {
    return kNoContextId;
  }
  Unlink(previous);
  return previous;
}

bool ContextIds::DropIfUnretained(uint32_t id) {
  if (!IsLive(id) || entries_[id].refs != 0) return false;
  Unlink(id);
  return true;
}

void ContextIds::ReleaseMemory() {
  std::free(entries_);
  std::free(slots_);
  entries_ = nullptr;
  slots_ = nullptr;
  entryCount_ = entryCapacity_ = slotCount_ = liveCount_ = 0;
  freeHead_ = kNoContextId;
  idle_ = kNoContextId;
  lastFound_ = kNoContextId;
}

}  // namespace spanprof
