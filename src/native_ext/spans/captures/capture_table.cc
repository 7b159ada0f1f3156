/*
 * Claims, finds and releases the entries of a fixed array through each entry's atomic key alone,
 * with no lock. OwnOrTake claims one, Own then finds it by the same key, and GiveUp ends the
 * claim.
 */
#include "native_ext/spans/captures/capture_table.h"

#include <new>

namespace spanprof::captures {

CaptureTable::~CaptureTable() {
  for (CaptureThread& t : entries_) {
    delete t.log;
    delete[] t.slot;
  }
}

CaptureThread* CaptureTable::Own(uintptr_t self) {
  if (self == 0) return nullptr;
  for (CaptureThread& t : entries_) {
    if (t.thread.load(std::memory_order_acquire) == self) return &t;
  }
  return nullptr;
}

CaptureThread* CaptureTable::OwnOrTake(uintptr_t self) {
  if (self == 0) return nullptr;
  CaptureThread* own = Own(self);
  if (own != nullptr) return own;
  for (CaptureThread& t : entries_) {
    // A failed exchange overwrites this with the winner's key, so it must start at 0 again for
    // each entry.
    uintptr_t free = 0;
    if (t.thread.load(std::memory_order_relaxed) != 0) continue;
    if (!t.thread.compare_exchange_strong(free, self, std::memory_order_acq_rel)) continue;
    // Won: the entry is this thread's alone, and its handler does not read
    // the log or slot before the thread starts capturing.
    if (t.log == nullptr) {
      auto* log = new (std::nothrow) CaptureLog;
      auto* slot = new (std::nothrow) double[2]{0, 0};
      // Either allocation may fail alone; with `log` still null, the next thread to win the entry
      // tries both again.
      if (log == nullptr || slot == nullptr) {
        delete log;
        delete[] slot;
        t.thread.store(0, std::memory_order_release);
        return nullptr;
      }
      t.log = log;
      t.slot = slot;
    }
    return &t;
  }
  return nullptr;
}

void CaptureTable::GiveUp(CaptureThread* entry) {
  entry->capturing.store(false, std::memory_order_relaxed);
  entry->slot[0] = 0;
  entry->tagged.clear();
  // Last, because another thread may win the entry from here on; the release store lets it see the
  // cleared state.
  entry->thread.store(0, std::memory_order_release);
}

}  // namespace spanprof::captures
