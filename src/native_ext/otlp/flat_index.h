// An open-addressing index from entries to their positions in a table the
// caller keeps: slots hold a hash and a position, so no entry is copied or
// allocated on its own, and the index is a few flat arrays to free. The
// caller compares entries, since only it knows what they are.
#ifndef SPANPROF_OTLP_FLAT_INDEX_H_
#define SPANPROF_OTLP_FLAT_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace spanprof::otlp {

class FlatIndex {
 public:
  static constexpr int32_t kAbsent = -1;

  // The position whose entry `matches` (called with positions of entries of
  // the same hash), or kAbsent.
  template <typename Matches>
  int32_t Find(uint64_t hash, Matches&& matches) const {
    if (slots_.empty()) return kAbsent;
    const uint32_t h = Short(hash);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.position == kAbsent) return kAbsent;
      if (s.hash == h && matches(s.position)) return s.position;
    }
  }

  // Records a position not yet in the index.
  void Insert(uint64_t hash, int32_t position) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    Place(Short(hash), position);
    ++count_;
  }

 private:
  struct Slot {
    uint32_t hash;
    int32_t position;
  };

  static uint32_t Short(uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    return static_cast<uint32_t>(hash ^ (hash >> 32));
  }

  void Place(uint32_t h, int32_t position) {
    size_t i = h & mask_;
    while (slots_[i].position != kAbsent) i = (i + 1) & mask_;
    slots_[i] = {h, position};
  }

  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{0, kAbsent});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.position != kAbsent) Place(s.hash, s.position);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace spanprof::otlp

#endif  // SPANPROF_OTLP_FLAT_INDEX_H_
