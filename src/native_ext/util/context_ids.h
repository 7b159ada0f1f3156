// Small integer ids for context objects, unique among the objects that
// have open activations. Identity hashes alone do not tell objects apart
// (the engine gives some versions only about 21 bits), so objects are
// looked up by hash and then told apart by an identity check that the
// caller makes: the caller keeps one handle per id, this core only the
// hashes and the bookkeeping.
//
// An id is retained by each profiler stack kept under it and released
// when the stack goes (dropped some time after it emptied, or reset). The id that most recently lost
// its last holder stays findable (idle), since the same context object is
// often entered again right away (a span's context is entered on every
// callback of the span): a context entered and exited over and over then
// costs no id bookkeeping. When another id goes idle, the previous idle id
// is given up and the release hook is called, so the caller can drop its
// handle. Keeping more idle ids would cycle more distinct ids through the
// profilers' stack tables, whose deleted slots then fill them up and force
// rebuilds. Ids are reused, most recently freed first, which keeps them
// dense and the profilers' stack tables small.
#ifndef SPANPROF_UTIL_CONTEXT_IDS_H_
#define SPANPROF_UTIL_CONTEXT_IDS_H_

#include <cstddef>
#include <cstdint>

namespace spanprof {

constexpr uint32_t kNoContextId = UINT32_MAX;

class ContextIds {
 public:
  ContextIds() = default;
  ~ContextIds() { ReleaseMemory(); }
  ContextIds(const ContextIds&) = delete;
  ContextIds& operator=(const ContextIds&) = delete;

  // The live id with this hash for which `same(id)` holds, or kNoContextId.
  // Probes consecutive slots from the hash's home: objects whose hashes are
  // equal simply sit side by side.
  template <typename SameObject>
  uint32_t Find(uint32_t hash, SameObject same) const {
    if (slotCount_ == 0) return kNoContextId;
    const uint32_t mask = slotCount_ - 1;
    for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
      const uint32_t id = slots_[i];
      if (id == kNoContextId) return kNoContextId;
      if (entries_[id].hash == hash && same(id)) {
        lastFound_ = id;
        return id;
      }
    }
  }

  // The live id found or added last, or kNoContextId: most lookups are for
  // the object of the one before (a context manager's own object), and a
  // caller that can tell objects apart without their hash tries it first.
  uint32_t LastFound() const { return IsLive(lastFound_) ? lastFound_ : kNoContextId; }

  // A new live id for an object of this hash, held by no stack yet; or
  // kNoContextId when there is no memory for it.
  uint32_t Add(uint32_t hash);

  // An id that no stack retains is given up at once (an enter that made it
  // and then stored nothing under it); true when that happened.
  bool DropIfUnretained(uint32_t id);


  // Ids that are not live are ignored by both, so a core test may key its
  // stacks by any integer.
  void Retain(uint32_t id) {
    if (IsLive(id)) ++entries_[id].refs;
  }
  // Returns the id given up by this release, or kNoContextId: when the id
  // becomes idle, the previous idle id goes.
  uint32_t Release(uint32_t id) {
    if (!IsLive(id) || entries_[id].refs == 0) return kNoContextId;
    if (--entries_[id].refs != 0) return kNoContextId;
    return Idle(id);
  }

  bool IsLive(uint32_t id) const { return id < entryCount_ && entries_[id].live; }
  uint32_t RetainCount(uint32_t id) const { return IsLive(id) ? entries_[id].refs : 0; }
  uint32_t LiveCount() const { return liveCount_; }
  // Ids are always below this; the caller's handle array needs that many.
  uint32_t IdLimit() const { return entryCount_; }

  // Frees everything; every id is gone.
  void ReleaseMemory();

  // After a burst of contexts the arrays are far larger than what is used
  // later. When no id is held any more (at most the idle one is left) and
  // the arrays were grown past kTrimAbove ids, frees them; true when that
  // happened, so the caller frees what it keeps per id.
  static constexpr uint32_t kTrimAbove = 4096;
  bool TrimIfUnheld() {
    if (entryCapacity_ <= kTrimAbove || liveCount_ > 1) return false;
    if (liveCount_ == 1 && entries_[idle_].refs != 0) return false;
    ReleaseMemory();
    return true;
  }

 private:
  struct Entry {
    uint32_t hash;
    uint32_t refs;
    uint32_t nextFree;
    bool live;
  };

  uint32_t Idle(uint32_t id);
  uint32_t HomeOf(uint32_t id) const;
  bool GrowSlots();
  void Unlink(uint32_t id);

  Entry* entries_ = nullptr;
  uint32_t entryCount_ = 0;      // ids ever made: free and live
  uint32_t entryCapacity_ = 0;
  uint32_t freeHead_ = kNoContextId;
  uint32_t liveCount_ = 0;
  uint32_t* slots_ = nullptr;    // open addressing by hash, linear probing
  uint32_t slotCount_ = 0;       // 0 or a power of two, at least twice liveCount_
  // The last id that became idle. It may have been retained again since;
  // it is given up only if it is still idle when the next one comes.
  uint32_t idle_ = kNoContextId;
  mutable uint32_t lastFound_ = kNoContextId;
};

// The one set of ids that every profiler of a thread keys its stacks by,
// and what the engine side does when ids are given up: drop the handle of
// one id, or of all of them once the arrays were trimmed. Inline: stacks
// come and go on every span switch.
struct ContextIdTable {
  ContextIds ids;
  void (*onRelease)(ContextIdTable* table, uint32_t id) = nullptr;
  void (*onTrim)(ContextIdTable* table) = nullptr;
};

// A profiler without a table (a core test's) keeps no id bookkeeping.
inline void RetainContextId(ContextIdTable* table, uint32_t id) {
  if (table != nullptr) table->ids.Retain(id);
}
inline void ReleaseContextId(ContextIdTable* table, uint32_t id) {
  if (table == nullptr) return;
  const uint32_t givenUp = table->ids.Release(id);
  if (givenUp != kNoContextId && table->onRelease != nullptr) table->onRelease(table, givenUp);
}
// Called after a profiler's stacks were all released (a storage reset).
inline void TrimContextIds(ContextIdTable* table) {
  if (table != nullptr && table->ids.TrimIfUnheld() && table->onTrim != nullptr) {
    table->onTrim(table);
  }
}

}  // namespace spanprof

#endif  // SPANPROF_UTIL_CONTEXT_IDS_H_
