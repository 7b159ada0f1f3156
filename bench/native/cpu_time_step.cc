// What the CPU time step adds to each sampler signal: the lookup of the
// thread's log, the reading of its CPU clock and the entry's stores, timed
// over many calls on one thread (outside a signal: the same work). Prints
// ns per call beside a bare reading of the thread CPU clock and of the
// monotonic clock. Figures only.
//
//   cmake --build <dir> --target cpu_time_step_bench && <dir>/cpu_time_step_bench [calls]
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "native_ext/profiling/cpu_time/cpu_time_threads.h"
#include "native_ext/profiling/cpu_time/thread_cpu_clock.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double NanosPerCall(int calls, F&& f) {
  std::vector<double> rounds;
  for (int r = 0; r < 7; ++r) {
    const auto t0 = Clock::now();
    for (int i = 0; i < calls; ++i) f(i);
    const auto t1 = Clock::now();
    rounds.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / calls);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200000;
  const uintptr_t self = static_cast<uintptr_t>(pthread_self());
  if (!spanprof::cpu_time::BeginRunCpuTime(self)) {
    std::puts("no thread CPU clock here");
    return 1;
  }
  // A run going, so that each step also counts the thread's CPU time in
  // the JavaScript threads' total.
  spanprof::cpu_time::JsRunBegins(self);
  int64_t sink = 0;
  const double monotonic = NanosPerCall(calls, [&](int) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    sink += ts.tv_nsec;
  });
  const double cpuClock = NanosPerCall(calls, [&](int) {
    int64_t n;
    spanprof::cpu_time::ReadThreadCpuNanos(&n);
    sink += n;
  });
  const double step = NanosPerCall(calls, [&](int i) {
    spanprof::cpu_time::RecordAtSignal(self, i, i + 1);
  });
  // The step on a thread without a log: the lookup alone.
  const double other = NanosPerCall(calls, [&](int i) {
    spanprof::cpu_time::RecordAtSignal(self + 1, i, i + 1);
  });
  std::printf("monotonic clock       %7.1f ns\n", monotonic);
  std::printf("thread CPU clock      %7.1f ns\n", cpuClock);
  std::printf("step, thread with log %7.1f ns\n", step);
  std::printf("step, no log (lookup) %7.1f ns\n", other);
  return sink == 42 ? 2 : 0;
}
