// The capture handler and the per-thread slots and logs.
//
// The engine's sampler sends SIGPROF to the thread it samples. Our handler
// is put in front of the engine's (chained: it hands every signal on
// unchanged), finds the interrupted thread in a fixed table by its thread
// id (no thread-local storage, which a library loaded at run time may only
// get by a call that allocates), and records the time and the thread's slot
// in the thread's log. Entries, logs and slots are never freed: a thread
// that ends leaves its entry to the next thread with the same id.
#include "native_ext/spans/captures/span_captures_binding.h"

#ifndef _WIN32
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#endif

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <new>

#include "native_ext/spans/captures/span_captures.h"
#include "native_ext/spans/frame_reads/frame_reads_binding.h"
#include "native_ext/spans/switch_handles.h"
#include "native_ext/profiling/profilers/trace_id_filters.h"
#include "native_ext/state/thread_state.h"

namespace spanprof::captures {
namespace {

// The engine stamps its samples from the same monotonic clock, in whole
// microseconds cut down, plus one.
constexpr StampClock kEngineStamps{1000, 1000};
constexpr int kCaptureThreads = 64;

struct CaptureThread {
  std::atomic<uintptr_t> thread{0};   // pthread_t of the owner; 0 free
  std::atomic<bool> capturing{false};
  CaptureLog* log = nullptr;
  double* slot = nullptr;             // [0] handle, [1] lowest live handle
  // Where the handle comes from instead of slot[0]: the running async
  // context frame, read by the thread's frame reader. Set and cleared by
  // the entry's own thread.
  std::atomic<const frame_reads::FrameReader*> reader{nullptr};
  std::deque<SpanActivation> tagged;  // spans handed to the last export
};

CaptureThread threads[kCaptureThreads];

#ifndef _WIN32

// The handler signals are passed on to. Replaced only by a copy that
// differs, and old copies are kept, so a handler running on another thread
// never reads one half-written.
std::atomic<const struct sigaction*> previous{nullptr};

uintptr_t Self() { return static_cast<uintptr_t>(pthread_self()); }

int64_t MonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void PassOn(const struct sigaction* action, int signo, siginfo_t* info, void* context) {
  if (action == nullptr) return;
  if ((action->sa_flags & SA_SIGINFO) != 0) {
    if (action->sa_sigaction != nullptr) action->sa_sigaction(signo, info, context);
  } else if (action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN) {
    action->sa_handler(signo);
  }
}

void OnSignal(int signo, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const uintptr_t self = Self();
  CaptureThread* own = nullptr;
  for (CaptureThread& t : threads) {
    if (t.thread.load(std::memory_order_acquire) != self) continue;
    if (t.capturing.load(std::memory_order_relaxed)) own = &t;
    break;
  }
  // The engine's sample of this signal is stamped between the two clock
  // readings, while the thread is held here and its slot cannot change.
  SpanCapture* entry = nullptr;
  if (own != nullptr) {
    const frame_reads::FrameReader* reader = own->reader.load(std::memory_order_relaxed);
    const double handle = reader != nullptr ? static_cast<double>(frame_reads::ReadInSignal(reader)) : own->slot[0];
    entry = BeginCapture(own->log, MonotonicNanos(), handle);
  }
  errno = savedErrno;
  PassOn(previous.load(std::memory_order_acquire), signo, info, context);
  if (entry != nullptr) EndCapture(own->log, entry, MonotonicNanos());
  errno = savedErrno;
}

bool IsOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == OnSignal;
}

bool SameAction(const struct sigaction& a, const struct sigaction& b) {
  return a.sa_flags == b.sa_flags && a.sa_sigaction == b.sa_sigaction &&
         std::memcmp(&a.sa_mask, &b.sa_mask, sizeof(a.sa_mask)) == 0;
}

// Puts ours in front of the handler installed now; false when that is the
// default or ignore (no sampler runs).
bool ChainHandler() {
  struct sigaction current;
  if (sigaction(SIGPROF, nullptr, &current) != 0) return false;
  if (IsOurs(current)) return true;
  const bool handles = (current.sa_flags & SA_SIGINFO) != 0
                           ? current.sa_sigaction != nullptr
                           : current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
  if (!handles) return false;
  const struct sigaction* before = previous.load(std::memory_order_acquire);
  if (before == nullptr || !SameAction(*before, current)) {
    auto* copy = new (std::nothrow) struct sigaction(current);
    if (copy == nullptr) return false;
    previous.store(copy, std::memory_order_release);  // the old copy stays
  }
  struct sigaction ours;
  std::memset(&ours, 0, sizeof(ours));
  ours.sa_sigaction = OnSignal;
  ours.sa_mask = current.sa_mask;
  ours.sa_flags = (current.sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
  return sigaction(SIGPROF, &ours, nullptr) == 0;
}

#else  // _WIN32: the engine samples by suspending the thread; no signal to capture at.

uintptr_t Self() { return 0; }
bool ChainHandler() { return false; }

#endif  // _WIN32

// The calling thread's entry, or null.
CaptureThread* Own() {
  const uintptr_t self = Self();
  for (CaptureThread& t : threads) {
    if (t.thread.load(std::memory_order_acquire) == self) return &t;
  }
  return nullptr;
}

// The calling thread's entry, taken now if it has none; null when all are
// taken or memory is short.
CaptureThread* OwnOrTake() {
  CaptureThread* own = Own();
  if (own != nullptr) return own;
  for (CaptureThread& t : threads) {
    uintptr_t free = 0;
    if (t.thread.load(std::memory_order_relaxed) != 0) continue;
    if (t.log == nullptr) {
      // Made before the entry is claimed, so the handler never sees an
      // entry without them; an entry lost to another thread keeps them.
      t.log = new (std::nothrow) CaptureLog;
      t.slot = new (std::nothrow) double[2]{0, 0};
      if (t.log == nullptr || t.slot == nullptr) return nullptr;
    }
    if (t.thread.compare_exchange_strong(free, Self(), std::memory_order_acq_rel)) return &t;
  }
  return nullptr;
}

}  // namespace

void Start(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  info.GetReturnValue().SetNull();
  ThreadState* state = StateOf(info);
  CaptureThread* t = OwnOrTake();
  if (t == nullptr || !ChainHandler()) return;
  t->slot[0] = 0;
  t->slot[1] = static_cast<double>(state->switchboard.handles.LowestLiveSerial());
  state->switchboard.handles.SetLowestLiveOut(&t->slot[1]);
  t->capturing.store(true, std::memory_order_relaxed);
  // The slot's memory is ours and never freed; the array only looks at it.
  std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
      t->slot, 2 * sizeof(double), [](void*, size_t, void*) {}, nullptr);
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(isolate, std::move(store));
  info.GetReturnValue().Set(v8::Float64Array::New(buffer, 0, 2));
}

void Stop(const v8::FunctionCallbackInfo<v8::Value>& info) {
  CaptureThread* t = Own();
  if (t == nullptr) return;
  t->capturing.store(false, std::memory_order_relaxed);
  t->reader.store(nullptr, std::memory_order_relaxed);
  t->slot[0] = 0;
}

namespace {

void UseFrameReader(const frame_reads::FrameReader* reader) {
  CaptureThread* t = Own();
  if (t != nullptr) t->reader.store(reader, std::memory_order_relaxed);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

}  // namespace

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
  CaptureThread* t = Own();
  if (t == nullptr) return;
  t->capturing.store(false, std::memory_order_relaxed);
  t->reader.store(nullptr, std::memory_order_relaxed);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  t->slot[0] = 0;
  t->tagged.clear();
  t->thread.store(0, std::memory_order_release);
}

std::unique_ptr<const SpanActivation*[]> SpansFromCaptures(const SwitchHandles& switchHandles,
                                                          const Profiler& profiler,
                                                          const int64_t* times, size_t count) {
  CaptureThread* t = Own();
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
