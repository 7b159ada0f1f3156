#include "native_ext/spans/captures/signal_capture.h"

#include "native_ext/spans/captures/sampler_signal.h"
#include "native_ext/spans/frame_reads/frame_reads_binding.h"

namespace spanprof::captures {
namespace {

CaptureTable* const table = new CaptureTable;

}  // namespace

CaptureTable& ProcessCaptureTable() { return *table; }

CaptureThread* OwnCapture() { return table->Own(sampler_signal::ThreadKey()); }

SignalCapture BeginSignalCapture(int64_t nanos) {
  CaptureThread* own = OwnCapture();
  if (own == nullptr || !own->capturing.load(std::memory_order_relaxed)) return {};
  // The engine's sample of this signal is stamped before EndSignalCapture,
  // while the thread is held in the handler and its slot cannot change.
  const frame_reads::FrameReader* reader = own->reader.load(std::memory_order_relaxed);
  const double handle = reader != nullptr ? static_cast<double>(frame_reads::ReadInSignal(reader)) : own->slot[0];
  return {own->log, BeginCapture(own->log, nanos, handle)};
}

void EndSignalCapture(const SignalCapture& capture, int64_t nanos) {
  if (capture.log != nullptr) EndCapture(capture.log, capture.entry, nanos);
}

}  // namespace spanprof::captures
