// Which allocation samples a collection has not reported before.
//
// Each collection that obtains a profile gets a new generation number. A
// sample id is remembered with the generation of the last collection whose
// profile held it; after a collection, ids that its profile no longer held
// are forgotten, so an id that leaves the profile and comes back counts as
// new again. No engine types appear here: callers pass plain ids.
#ifndef SPANPROF_HEAP_SAMPLE_TRACKING_H_
#define SPANPROF_HEAP_SAMPLE_TRACKING_H_

#include <cstdint>

#include "native_ext/util/int_hash_table.h"

namespace spanprof::heap {

// Sample id -> generation of the last collection that saw it.
using SeenSampleTable = IntHashTable<uint64_t, uint64_t>;

// Records that the profile of collection `generation` holds `id` and tells
// whether the id is new: absent from the previous collection's profile and
// not met earlier in this one. If the table cannot grow to take a new id the
// id is still reported, but it is not remembered and so counts as new again
// next time.
template <typename Table>
bool NoteSample(Table& seen, uint64_t id, uint64_t generation) {
  uint32_t slot = seen.Find(id);
  if (slot != Table::kNotFound) {
    // A present id needs no insertion, and so cannot be lost to a failed
    // rebuild.
    seen.ValueAt(slot) = generation;
    return false;
  }
  if (seen.Insert(id, &slot) != InsertResult::kFailed) seen.ValueAt(slot) = generation;
  return true;
}

// Forgets every id that collection `generation` did not note. Afterwards the
// table holds exactly the ids of that collection's profile.
template <typename Table>
void ForgetUnseen(Table& seen, uint64_t generation) {
  const uint32_t capacity = seen.capacity();
  for (uint32_t slot = 0; slot < capacity; ++slot) {
    if (seen.IsLive(slot) && seen.ValueAt(slot) != generation) seen.EraseAt(slot);
  }
}

// Bytes a sample stands for: its object size times the number of objects it
// counts. Computed in double precision, so the figure is exact up to 2^53
// bytes instead of wrapping at 2^32 (4096 x 1048576 would otherwise read 0).
inline double SampleBytes(uint64_t size, uint32_t count) {
  return static_cast<double>(size) * static_cast<double>(count);
}

}  // namespace spanprof::heap

#endif  // SPANPROF_HEAP_SAMPLE_TRACKING_H_
