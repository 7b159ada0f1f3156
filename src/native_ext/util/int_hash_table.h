// Open-addressing hash table keyed by unsigned 32- or 64-bit integers, with
// or without a value per key.
//
// Every slot carries two flag bits (empty, deleted), a byte of its own so
// the probe loop tests them without shifts; a slot with neither is live. Capacity is 0 for a new table, otherwise a power of two of at least
// 4, and the bound on used (live + deleted) slots is capacity * 0.77 + 0.5.
// Probing is triangular (h, h+1, h+3, h+6, ...). Rebuilds never happen in a
// lookup or a delete, only before an insertion, so a pointer to a value stays
// valid until the next insertion. Memory comes from `Alloc`, so tests can
// make a rebuild fail.
#ifndef SPANPROF_UTIL_INT_HASH_TABLE_H_
#define SPANPROF_UTIL_INT_HASH_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace spanprof {

struct MallocAllocator {
  static void* Allocate(size_t bytes) { return std::malloc(bytes); }
  static void Release(void* p) { std::free(p); }
};

enum class InsertResult {
  kPresent,        // the key was already there and is left in place
  kPlacedEmpty,    // the key took an empty slot
  kPlacedDeleted,  // the key took a slot that had been deleted
  kFailed,         // a rebuild was needed and its memory could not be had
};

// Value = void makes a set.
template <typename Key, typename Value = void, typename Alloc = MallocAllocator>
class IntHashTable {
  static_assert(std::is_same_v<Key, uint32_t> || std::is_same_v<Key, uint64_t>,
                "keys are unsigned 32- or 64-bit integers");

 public:
  static constexpr bool kHasValues = !std::is_void_v<Value>;
  using Stored = std::conditional_t<kHasValues, Value, char>;
  static_assert(std::is_trivially_copyable_v<Stored>,
                "values move with their keys by plain copies");

  // Returned by Find when the key is absent.
  static constexpr uint32_t kNotFound = UINT32_MAX;

  IntHashTable() = default;
  ~IntHashTable() { Release(); }
  IntHashTable(const IntHashTable&) = delete;
  IntHashTable& operator=(const IntHashTable&) = delete;

  uint32_t capacity() const { return capacity_; }
  uint32_t size() const { return size_; }
  uint32_t used() const { return used_; }
  uint32_t bound() const { return bound_; }

  static uint32_t BoundFor(uint32_t capacity) {
    return static_cast<uint32_t>(capacity * 0.77 + 0.5);
  }

  static uint32_t Hash(Key key) {
    if constexpr (std::is_same_v<Key, uint32_t>) {
      return key;
    } else {
      return static_cast<uint32_t>((key >> 33) ^ key ^ (key << 11));
    }
  }

  // Slot of `key`, or kNotFound.
  uint32_t Find(Key key) const {
    if (capacity_ == 0) return kNotFound;
    const uint32_t mask = capacity_ - 1;
    uint32_t i = Hash(key) & mask;
    const uint32_t first = i;
    uint32_t step = 0;
    while (!IsEmpty(i) && (IsDeleted(i) || keys_[i] != key)) {
      i = (i + ++step) & mask;
      if (i == first) return kNotFound;
    }
    return IsEmpty(i) ? kNotFound : i;
  }

  bool Contains(Key key) const { return Find(key) != kNotFound; }

  // Inserts `key` if absent; `*slot` receives its slot unless the insertion
  // failed.
  InsertResult Insert(Key key, uint32_t* slot = nullptr) {
    if (used_ >= bound_) {
      uint32_t target = capacity_ == 0 ? 4
                        : capacity_ > 2 * size_ ? capacity_
                                                : capacity_ * 2;
      if (!Rebuild(target)) return InsertResult::kFailed;
    }
    const uint32_t mask = capacity_ - 1;
    uint32_t i = Hash(key) & mask;
    uint32_t x = capacity_;
    if (IsEmpty(i)) {
      x = i;
    } else {
      uint32_t site = capacity_;
      const uint32_t first = i;
      uint32_t step = 0;
      while (!IsEmpty(i) && (IsDeleted(i) || keys_[i] != key)) {
        if (IsDeleted(i)) site = i;
        i = (i + ++step) & mask;
        if (i == first) {
          x = site;
          break;
        }
      }
      if (x == capacity_) x = (IsEmpty(i) && site != capacity_) ? site : i;
    }
    if (slot != nullptr) *slot = x;
    if (IsEmpty(x)) {
      keys_[x] = key;
      SetLive(x);
      ++size_;
      ++used_;
      return InsertResult::kPlacedEmpty;
    }
    if (IsDeleted(x)) {
      keys_[x] = key;
      SetLive(x);
      ++size_;
      return InsertResult::kPlacedDeleted;
    }
    return InsertResult::kPresent;
  }

  // Marks a live slot deleted. The used count stays, so deleted slots are
  // reclaimed only by a rebuild.
  void EraseAt(uint32_t slot) {
    if (slot < capacity_ && IsLive(slot)) {
      SetDeleted(slot);
      --size_;
    }
  }

  bool Erase(Key key) {
    uint32_t slot = Find(key);
    if (slot == kNotFound) return false;
    EraseAt(slot);
    return true;
  }

  // Empties the table, keeping its capacity and arrays.
  void Clear() {
    if (flags_ != nullptr) std::memset(flags_, kEmpty, capacity_);
    size_ = 0;
    used_ = 0;
  }

  bool IsLive(uint32_t slot) const { return Flags(slot) == 0; }
  Key KeyAt(uint32_t slot) const { return keys_[slot]; }

  // Only for tables with values.
  Stored& ValueAt(uint32_t slot) {
    static_assert(kHasValues, "a set has no values");
    return values_[slot];
  }

  Stored* FindValue(Key key) {
    static_assert(kHasValues, "a set has no values");
    uint32_t slot = Find(key);
    return slot == kNotFound ? nullptr : &values_[slot];
  }

  // Gives back the memory of a table far larger than what it holds: rebuilds
  // it at the capacity that growing from empty reaches for `keys` live keys
  // (at least the live keys it has; no slots at all for none), when that is
  // smaller than the capacity now. Deleted slots are cleared out on the way.
  // False, with the table unchanged, when the memory for the rebuild cannot
  // be had.
  bool ShrinkTo(uint32_t keys) {
    if (keys < size_) keys = size_;
    if (keys == 0) {
      Release();
      return true;
    }
    uint32_t target = 4;
    while (BoundFor(target) < keys && target < capacity_) target *= 2;
    if (target >= capacity_) return true;
    return Rebuild(target);
  }

  // Frees every array; the table is new again.
  void Release() {
    FreeArrays(keys_, flags_, values_);
    keys_ = nullptr;
    flags_ = nullptr;
    values_ = nullptr;
    capacity_ = size_ = used_ = bound_ = 0;
  }

 private:
  static constexpr uint8_t kDeleted = 1;
  static constexpr uint8_t kEmpty = 2;

  uint32_t Flags(uint32_t i) const { return flags_[i]; }
  bool IsEmpty(uint32_t i) const { return (flags_[i] & kEmpty) != 0; }
  bool IsDeleted(uint32_t i) const { return (flags_[i] & kDeleted) != 0; }
  void SetLive(uint32_t i) { flags_[i] = 0; }
  void SetDeleted(uint32_t i) { flags_[i] |= kDeleted; }

  static void FreeArrays(Key* keys, uint8_t* flags, Stored* values) {
    Alloc::Release(keys);
    Alloc::Release(flags);
    if constexpr (kHasValues) Alloc::Release(values);
  }

  bool Rebuild(uint32_t newCapacity) {
    Key* keys = static_cast<Key*>(Alloc::Allocate(sizeof(Key) * newCapacity));
    uint8_t* flags = static_cast<uint8_t*>(Alloc::Allocate(newCapacity));
    Stored* values = nullptr;
    if constexpr (kHasValues) {
      values = static_cast<Stored*>(Alloc::Allocate(sizeof(Stored) * newCapacity));
    }
    if (keys == nullptr || flags == nullptr || (kHasValues && values == nullptr)) {
      FreeArrays(keys, flags, values);
      return false;
    }
    std::memset(flags, kEmpty, newCapacity);
    const uint32_t mask = newCapacity - 1;
    for (uint32_t j = 0; j < capacity_; ++j) {
      if (!IsLive(j)) continue;
      uint32_t i = Hash(keys_[j]) & mask;
      uint32_t step = 0;
      while ((flags[i] & kEmpty) == 0) i = (i + ++step) & mask;
      keys[i] = keys_[j];
      if constexpr (kHasValues) values[i] = values_[j];
      flags[i] = 0;
    }
    FreeArrays(keys_, flags_, values_);
    keys_ = keys;
    flags_ = flags;
    values_ = values;
    capacity_ = newCapacity;
    used_ = size_;
    bound_ = BoundFor(newCapacity);
    return true;
  }

  Key* keys_ = nullptr;
  uint8_t* flags_ = nullptr;
  Stored* values_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t size_ = 0;
  uint32_t used_ = 0;
  uint32_t bound_ = 0;
};

}  // namespace spanprof

#endif  // SPANPROF_UTIL_INT_HASH_TABLE_H_
