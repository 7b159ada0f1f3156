// The threads that capture spans, in a fixed table the signal handler can
// search: each thread finds its entry by a key of its own (its thread id),
// with no thread-local storage, which a library loaded at run time may only
// get by a call that allocates.
//
// An entry's log and slot are made by the first thread that wins the entry
// and kept for every later owner: they are never freed while the table
// exists, so a signal that found an entry never reads freed memory. Only the
// owner writes them, and the handler reads them only on the owner's thread
// (a signal interrupts its own thread), so a thread that loses the claim on
// an entry leaves it untouched.
#ifndef SPANPROF_SPANS_CAPTURE_TABLE_H_
#define SPANPROF_SPANS_CAPTURE_TABLE_H_

#include <atomic>
#include <cstdint>
#include <deque>

#include "native_ext/spans/captures/span_captures.h"
#include "native_ext/profiling/storage/span_activation.h"

namespace spanprof::frame_reads {
struct FrameReader;
}  // namespace spanprof::frame_reads

namespace spanprof::captures {

struct CaptureThread {
  std::atomic<uintptr_t> thread{0};  // key of the owner; 0 free
  std::atomic<bool> capturing{false};
  CaptureLog* log = nullptr;
  double* slot = nullptr;             // [0] handle, [1] lowest live handle
  // Where the handle comes from instead of slot[0]: the running async
  // context frame, read by the owner's frame reader (frame_reads/). Set and
  // cleared by the owner only.
  std::atomic<const frame_reads::FrameReader*> reader{nullptr};
  std::deque<SpanActivation> tagged;  // spans handed to the last export
};

class CaptureTable {
 public:
  static constexpr int kThreads = 64;

  CaptureTable() = default;
  CaptureTable(const CaptureTable&) = delete;
  CaptureTable& operator=(const CaptureTable&) = delete;
  ~CaptureTable();

  // The entry `self` owns, or null; null for key 0. Safe in a signal
  // handler: atomic loads only.
  CaptureThread* Own(uintptr_t self);
  // The entry `self` owns, taken now if it has none, with its log and slot;
  // null when all are taken or memory is short.
  CaptureThread* OwnOrTake(uintptr_t self);
  // The owner gives its entry up for another thread; its log and slot stay.
  void GiveUp(CaptureThread* entry);

 private:
  CaptureThread entries_[kThreads];
};

}  // namespace spanprof::captures

#endif  // SPANPROF_SPANS_CAPTURE_TABLE_H_
