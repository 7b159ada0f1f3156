// Script and export sides of the per-thread slots and logs that the
// capture step of the sampler's signal (signal_capture.h) writes. Entries,
// logs and slots are never freed: a thread that ends leaves its entry to
// the next thread.
#include "native_ext/spans/captures/span_captures_binding.h"

#include <cstring>
#include <memory>
#include <new>

#include "native_ext/profiling/profilers/trace_id_filters.h"
#include "native_ext/spans/captures/sampler_signal.h"
#include "native_ext/spans/captures/signal_capture.h"
#include "native_ext/spans/frame_reads/frame_reads_binding.h"
#include "native_ext/spans/switch_handles.h"
#include "native_ext/state/thread_state.h"

namespace spanprof::captures {
namespace {

// The engine stamps its samples from the same monotonic clock, in whole
// microseconds cut down, plus one.
constexpr StampClock kEngineStamps{1000, 1000};

void CapturesOff(CaptureThread* t) {
  if (t == nullptr) return;
  t->capturing.store(false, std::memory_order_relaxed);
  t->reader.store(nullptr, std::memory_order_relaxed);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  t->slot[0] = 0;
}

void UseFrameReader(const frame_reads::FrameReader* reader) {
  CaptureThread* t = OwnCapture();
  if (t != nullptr) t->reader.store(reader, std::memory_order_relaxed);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

}  // namespace

void Start(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  info.GetReturnValue().SetNull();
  ThreadState* state = StateOf(info);
  if (!sampler_signal::Chain()) {
    CapturesOff(OwnCapture());
    return;
  }
  CaptureThread* t = ProcessCaptureTable().OwnOrTake(sampler_signal::ThreadKey());
  if (t == nullptr) return;
  t->slot[0] = 0;
  t->slot[1] = static_cast<double>(state->switchboard.handles.LowestLiveSerial());
  state->switchboard.handles.SetLowestLiveOut(&t->slot[1]);
  t->capturing.store(true, std::memory_order_relaxed);
  // The slot's memory is ours and never freed; the array only looks at it.
  // The engine's own empty deleter, so the store calls nothing of ours.
  std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
      t->slot, 2 * sizeof(double), v8::BackingStore::EmptyDeleter, nullptr);
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, std::move(store));
  info.GetReturnValue().Set(v8::Float64Array::New(buffer, 0, 2));
}

void Stop(const v8::FunctionCallbackInfo<v8::Value>& info) { CapturesOff(OwnCapture()); }

void StartFrameCapture(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().SetNull();
  UseFrameReader(nullptr);  // before the reader it may hold is freed
  const frame_reads::FrameReader* reader =
      frame_reads::StartReading(info.GetIsolate(), info[0], info[1], info[2]);
  if (reader == nullptr) return;
  Start(info);
  if (!info.GetReturnValue().Get()->IsFloat64Array()) {
    frame_reads::StopReading();
    return;
  }
  UseFrameReader(reader);
}

void StopFrameCapture(const v8::FunctionCallbackInfo<v8::Value>& info) {
  Stop(info);
  frame_reads::StopReading();
}

void TearDownThread(SwitchHandles* handles) {
  handles->SetLowestLiveOut(nullptr);
  CaptureThread* t = OwnCapture();
  if (t == nullptr) return;
  t->reader.store(nullptr, std::memory_order_relaxed);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  ProcessCaptureTable().GiveUp(t);
}

std::unique_ptr<const SpanActivation*[]> SpansFromCaptures(const SwitchHandles& switchHandles,
                                                          const Profiler& profiler,
                                                          const int64_t* times, size_t count) {
  CaptureThread* t = OwnCapture();
  if (t == nullptr || count == 0) return nullptr;
  std::unique_ptr<double[]> handles(new (std::nothrow) double[count]);
  std::unique_ptr<const SpanActivation*[]> spans(new (std::nothrow) const SpanActivation*[count]);
  if (handles == nullptr || spans == nullptr) return nullptr;
  t->tagged.clear();
  MatchCaptures(*t->log, times, count, kEngineStamps, handles.get());
  for (size_t i = 0; i < count; ++i) {
    spans[i] = nullptr;
    const double handle = handles[i];
    if (!(handle >= 1 && handle < static_cast<double>(kHandleLimit))) continue;
    const char* ids = switchHandles.SpanIds(static_cast<uint64_t>(handle));
    if (ids == nullptr) continue;  // reclaimed since: no span rather than another's
    if (profiler.onlyFilteredStacktraces &&
        !HoldsTraceIdHash(profiler, TraceIdHash(ids, kTraceIdLength))) {
      continue;
    }
    SpanActivation& a = t->tagged.emplace_back();
    std::memcpy(a.traceIdHex, ids, kTraceIdLength);
    std::memcpy(a.spanIdHex, ids + kTraceIdLength, kSpanIdLength);
    a.startNanos = a.endNanos = times[i];
    spans[i] = &a;
  }
  return spans;
}

CapturedSpans CapturedSpansOf(const SwitchHandles& switchHandles) {
  CapturedSpans captured;
  captured.spansAt = [](const void* source, const Profiler& profiler, const int64_t* times,
                        size_t count) {
    return SpansFromCaptures(*static_cast<const SwitchHandles*>(source), profiler, times, count);
  };
  captured.source = &switchHandles;
  return captured;
}

}  // namespace spanprof::captures
