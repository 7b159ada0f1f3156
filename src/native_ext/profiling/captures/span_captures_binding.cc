// The capture step of the sampler's signal and the per-thread slots and
// logs. The handler (sampler_signal.h) finds the interrupted thread in the
// capture table and records the time and the thread's slot in the thread's
// log. Entries, logs and slots are never freed: a thread that ends leaves
// its entry to the next thread.
#include "native_ext/profiling/captures/span_captures_binding.h"

#include <cstring>
#include <memory>
#include <new>

#include "native_ext/profiling/captures/capture_table.h"
#include "native_ext/profiling/captures/sampler_signal.h"
#include "native_ext/profiling/contexts/switch_handles.h"
#include "native_ext/profiling/contexts/trace_id_filters.h"
#include "native_ext/state/thread_state.h"

namespace spanprof::captures {
namespace {

// The engine stamps its samples from the same monotonic clock, in whole
// microseconds cut down, plus one.
constexpr StampClock kEngineStamps{1000, 1000};

// Made when the library loads, before any handler can run, and never
// destroyed: a signal may come on another thread while the process exits.
CaptureTable* const table = new CaptureTable;

CaptureThread* Own() { return table->Own(sampler_signal::ThreadKey()); }

void CapturesOff(CaptureThread* t) {
  if (t == nullptr) return;
  t->capturing.store(false, std::memory_order_relaxed);
  t->slot[0] = 0;
}

}  // namespace

SignalCapture BeginSignalCapture(int64_t nanos) {
  CaptureThread* own = Own();
  if (own == nullptr || !own->capturing.load(std::memory_order_relaxed)) return {};
  // The engine's sample of this signal is stamped before EndSignalCapture,
  // while the thread is held in the handler and its slot cannot change.
  return {own->log, BeginCapture(own->log, nanos, own->slot[0])};
}

void EndSignalCapture(const SignalCapture& capture, int64_t nanos) {
  if (capture.log != nullptr) EndCapture(capture.log, capture.entry, nanos);
}

void Start(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  info.GetReturnValue().SetNull();
  ThreadState* state = StateOf(info);
  if (!sampler_signal::Chain()) {
    CapturesOff(Own());
    return;
  }
  CaptureThread* t = table->OwnOrTake(sampler_signal::ThreadKey());
  if (t == nullptr) return;
  t->slot[0] = 0;
  t->slot[1] = static_cast<double>(state->switchHandles.LowestLiveSerial());
  state->switchHandles.SetLowestLiveOut(&t->slot[1]);
  t->capturing.store(true, std::memory_order_relaxed);
  // The slot's memory is ours and never freed; the array only looks at it.
  // The engine's own empty deleter, so the store calls nothing of ours.
  std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
      t->slot, 2 * sizeof(double), v8::BackingStore::EmptyDeleter, nullptr);
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, std::move(store));
  info.GetReturnValue().Set(v8::Float64Array::New(buffer, 0, 2));
}

void Stop(const v8::FunctionCallbackInfo<v8::Value>& info) { CapturesOff(Own()); }

void TearDownThread(ThreadState* state) {
  state->switchHandles.SetLowestLiveOut(nullptr);
  CaptureThread* t = Own();
  if (t != nullptr) table->GiveUp(t);
}

std::unique_ptr<const SpanActivation*[]> SpansFromCaptures(const Profiler& profiler,
                                                          const int64_t* times, size_t count) {
  CaptureThread* t = Own();
  ThreadState* state = CurrentThreadState();
  if (t == nullptr || state == nullptr || count == 0) return nullptr;
  std::unique_ptr<double[]> handles(new (std::nothrow) double[count]);
  std::unique_ptr<const SpanActivation*[]> spans(new (std::nothrow) const SpanActivation*[count]);
  if (handles == nullptr || spans == nullptr) return nullptr;
  t->tagged.clear();
  MatchCaptures(*t->log, times, count, kEngineStamps, handles.get());
  for (size_t i = 0; i < count; ++i) {
    spans[i] = nullptr;
    const double handle = handles[i];
    if (!(handle >= 1 && handle < static_cast<double>(kHandleLimit))) continue;
    const char* ids = state->switchHandles.SpanIds(static_cast<uint64_t>(handle));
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

}  // namespace spanprof::captures
