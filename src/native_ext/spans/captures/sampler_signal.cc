// POSIX: the handler, and its place in front of the engine's.
#ifndef _WIN32

#include "native_ext/spans/captures/sampler_signal.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <v8.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "native_ext/metrics/idle_time.h"
#include "native_ext/profiling/cpu_time/cpu_time_threads.h"
#include "native_ext/spans/captures/signal_capture.h"
#include "native_ext/util/loaded_library.h"

namespace spanprof::sampler_signal {
namespace {

// The engine's handler, which signals are passed on to. Replaced only by a
// copy that differs, and old copies are kept, so a handler running on
// another thread never reads one half-written.
std::atomic<const struct sigaction*> engine{nullptr};

void PassOn(const struct sigaction* action, int signo, siginfo_t* info, void* context) {
  if (action == nullptr) return;
  if ((action->sa_flags & SA_SIGINFO) != 0) {
    if (action->sa_sigaction != nullptr) action->sa_sigaction(signo, info, context);
  } else if (action->sa_handler != SIG_DFL && action->sa_handler != SIG_IGN) {
    action->sa_handler(signo);
  }
}

void OnSamplerSignal(int signo, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  // Steps before the engine takes this signal's sample.
  const int64_t before = MonotonicNanos();
  const captures::SignalCapture capture = captures::BeginSignalCapture(before);
  errno = savedErrno;
  PassOn(engine.load(std::memory_order_acquire), signo, info, context);
  // Steps after it: the sample is stamped by now.
  const int64_t after = MonotonicNanos();
  captures::EndSignalCapture(capture, after);
  cpu_time::RecordAtSignal(ThreadKey(), before, after);
  metrics::SplitWaitAtSignal();
  errno = savedErrno;
}

bool IsOurs(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == OnSamplerSignal;
}

const void* HandlerAddress(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<const void*>(action.sa_sigaction)
                                             : reinterpret_cast<const void*>(action.sa_handler);
}

// The engine's handler lies in the library that holds the engine (the
// executable, or a shared library of the host); another add-on's lies in
// that add-on. Handlers of the host's own that may lie beside the engine's
// (the event loop's, while script listens for the signal) call no other
// handler either, so nothing can lead from one back to ours.
bool IsEngines(const struct sigaction& action) {
  if ((action.sa_flags & SA_SIGINFO) == 0 && (action.sa_handler == SIG_DFL || action.sa_handler == SIG_IGN)) {
    return false;
  }
  const void* handler = HandlerAddress(action);
  return handler != nullptr &&
         InSameLibrary(handler, reinterpret_cast<const void*>(&v8::Isolate::GetCurrent));
}

bool SameAction(const struct sigaction& a, const struct sigaction& b) {
  return a.sa_flags == b.sa_flags && HandlerAddress(a) == HandlerAddress(b) &&
         std::memcmp(&a.sa_mask, &b.sa_mask, sizeof(a.sa_mask)) == 0;
}

std::mutex chaining;

}  // namespace

bool Chain() {
  std::lock_guard<std::mutex> lock(chaining);
  struct sigaction current;
  if (sigaction(SIGPROF, nullptr, &current) != 0) return false;
  if (IsOurs(current)) return true;  // in front of the engine's, as only ever put
  if (!IsEngines(current)) return false;
  // From here the process may call into the library at any time.
  if (!PinOwnLibrary()) return false;
  const struct sigaction* before = engine.load(std::memory_order_acquire);
  if (before == nullptr || !SameAction(*before, current)) {
    auto* copy = new (std::nothrow) struct sigaction(current);
    if (copy == nullptr) return false;
    engine.store(copy, std::memory_order_release);  // the old copy stays
  }
  struct sigaction ours;
  std::memset(&ours, 0, sizeof(ours));
  ours.sa_sigaction = OnSamplerSignal;
  ours.sa_mask = current.sa_mask;
  ours.sa_flags = (current.sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
  return sigaction(SIGPROF, &ours, nullptr) == 0;
}

uintptr_t ThreadKey() { return static_cast<uintptr_t>(pthread_self()); }

int64_t MonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace spanprof::sampler_signal

#endif  // _WIN32
