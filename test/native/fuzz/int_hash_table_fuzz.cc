// Drives IntHashTable (32- and 64-bit keys, with and without values) with
// a random sequence of inserts, erases, lookups and clears, and checks every
// step against std::unordered_map. The allocator fails on request, so
// rebuilds that cannot get memory are part of the sequence.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "fuzz_check.h"
#include "native_ext/util/int_hash_table.h"

namespace {

bool failNextAllocation = false;

struct FlakyAllocator {
  static void* Allocate(size_t bytes) {
    if (failNextAllocation) {
      failNextAllocation = false;
      return nullptr;
    }
    return std::malloc(bytes);
  }
  static void Release(void* p) { std::free(p); }
};

template <typename Table>
void CheckShape(const Table& t, size_t live) {
  CHECK(t.size() == live);
  CHECK(t.used() >= t.size());
  if (t.capacity() == 0) {
    CHECK(t.bound() == 0);
    return;
  }
  CHECK(t.capacity() >= 4);
  CHECK((t.capacity() & (t.capacity() - 1)) == 0);
  CHECK(t.bound() == static_cast<uint32_t>(t.capacity() * 0.77 + 0.5));
  CHECK(t.used() <= t.bound());
}

// Keys come from a narrow range or a wide one, so the sequence has both
// long collision chains and sparse keys; `spread` scatters the narrow keys
// over the high bits that the 64-bit hash folds down.
template <typename Key>
Key NextKey(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) {
    Key small = in.ConsumeIntegralInRange<Key>(0, 63);
    if constexpr (sizeof(Key) == 8) {
      if (in.ConsumeBool()) small = (small << 40) | (small << 7);
    }
    return small;
  }
  return in.ConsumeIntegral<Key>();
}

template <typename Key>
void RunMap(FuzzedDataProvider& in) {
  spanprof::IntHashTable<Key, uint64_t, FlakyAllocator> table;
  std::unordered_map<Key, uint64_t> reference;
  while (in.remaining_bytes() > 0) {
    const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 10);
    const Key key = NextKey<Key>(in);
    if (op == 10) {
      // Shrinking keeps every key and value; a failed one changes nothing.
      const uint32_t keys = in.ConsumeIntegralInRange<uint32_t>(0, 64);
      failNextAllocation = in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0;
      const uint32_t capacityBefore = table.capacity();
      const bool shrunk = table.ShrinkTo(keys);
      failNextAllocation = false;
      CHECK(table.capacity() <= capacityBefore);
      if (!shrunk) CHECK(table.capacity() == capacityBefore);
      CHECK(table.size() == reference.size());
      for (const auto& [k, v] : reference) {
        const uint64_t* found = table.FindValue(k);
        CHECK(found != nullptr && *found == v);
      }
    } else if (op <= 4) {
      const uint64_t value = in.ConsumeIntegral<uint64_t>();
      failNextAllocation = in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0;
      const uint32_t capacityBefore = table.capacity();
      const uint32_t sizeBefore = table.size();
      uint32_t slot = 0;
      const spanprof::InsertResult r = table.Insert(key, &slot);
      failNextAllocation = false;
      const bool present = reference.count(key) != 0;
      if (r == spanprof::InsertResult::kFailed) {
        // Only a needed rebuild fails, and it leaves everything in place.
        CHECK(table.capacity() == capacityBefore);
        CHECK(table.size() == sizeBefore);
      } else if (present) {
        CHECK(r == spanprof::InsertResult::kPresent);
        CHECK(table.ValueAt(slot) == reference[key]);
      } else {
        CHECK(r == spanprof::InsertResult::kPlacedEmpty ||
              r == spanprof::InsertResult::kPlacedDeleted);
        table.ValueAt(slot) = value;
        reference[key] = value;
      }
      if (r != spanprof::InsertResult::kFailed) CHECK(table.KeyAt(slot) == key);
    } else if (op <= 6) {
      CHECK(table.Erase(key) == (reference.erase(key) != 0));
      CHECK(!table.Contains(key));
    } else if (op <= 8) {
      uint64_t* v = table.FindValue(key);
      auto it = reference.find(key);
      CHECK((v != nullptr) == (it != reference.end()));
      if (v != nullptr) CHECK(*v == it->second);
    } else {
      const uint32_t capacity = table.capacity();
      table.Clear();
      reference.clear();
      CHECK(table.capacity() == capacity);
      CHECK(table.used() == 0);
    }
    CheckShape(table, reference.size());
  }
  // Every key and value is still reachable, and nothing else is live.
  size_t live = 0;
  for (uint32_t i = 0; i < table.capacity(); ++i) {
    if (!table.IsLive(i)) continue;
    ++live;
    auto it = reference.find(table.KeyAt(i));
    CHECK(it != reference.end());
    CHECK(table.ValueAt(i) == it->second);
  }
  CHECK(live == reference.size());
  for (const auto& [k, v] : reference) {
    const uint64_t* found = table.FindValue(k);
    CHECK(found != nullptr && *found == v);
  }
}

template <typename Key>
void RunSet(FuzzedDataProvider& in) {
  spanprof::IntHashTable<Key, void, FlakyAllocator> table;
  std::unordered_set<Key> reference;
  while (in.remaining_bytes() > 0) {
    const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 3);
    const Key key = NextKey<Key>(in);
    if (op <= 1) {
      failNextAllocation = in.ConsumeIntegralInRange<uint8_t>(0, 15) == 0;
      const spanprof::InsertResult r = table.Insert(key);
      failNextAllocation = false;
      if (r != spanprof::InsertResult::kFailed) {
        CHECK((r == spanprof::InsertResult::kPresent) == (reference.count(key) != 0));
        reference.insert(key);
      }
    } else if (op == 2) {
      CHECK(table.Erase(key) == (reference.erase(key) != 0));
    } else {
      CHECK(table.Contains(key) == (reference.count(key) != 0));
    }
    CheckShape(table, reference.size());
  }
  for (Key k : reference) CHECK(table.Contains(k));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: RunMap<uint32_t>(in); break;
    case 1: RunMap<uint64_t>(in); break;
    case 2: RunSet<uint32_t>(in); break;
    default: RunSet<uint64_t>(in); break;
  }
  return 0;
}
