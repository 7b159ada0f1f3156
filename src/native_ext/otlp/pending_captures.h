// Captures taken from the engine and not yet encoded, by the id script holds
// while it maps their frames. A thread's captures belong to its state and
// are freed with it.
#ifndef SPANPROF_OTLP_PENDING_CAPTURES_H_
#define SPANPROF_OTLP_PENDING_CAPTURES_H_

#include <cstdint>
#include <map>
#include <memory>

#include "native_ext/otlp/capture.h"

namespace spanprof::otlp {

class PendingCaptures {
 public:
  // At most this many wait at once; a new one pushes out the oldest, so
  // captures script never encodes cannot pile up.
  static constexpr size_t kLimit = 32;

  uint32_t Add(std::unique_ptr<Capture> capture) {
    if (byId_.size() >= kLimit) byId_.erase(byId_.begin());
    const uint32_t id = nextId_++;
    if (nextId_ == 0) nextId_ = 1;
    byId_.emplace(id, std::move(capture));
    return id;
  }

  // The capture of `id`, no longer pending; null when unknown.
  std::unique_ptr<Capture> Take(uint32_t id) {
    auto found = byId_.find(id);
    if (found == byId_.end()) return nullptr;
    std::unique_ptr<Capture> capture = std::move(found->second);
    byId_.erase(found);
    return capture;
  }

 private:
  std::map<uint32_t, std::unique_ptr<Capture>> byId_;
  uint32_t nextId_ = 1;
};

}  // namespace spanprof::otlp

#endif  // SPANPROF_OTLP_PENDING_CAPTURES_H_
