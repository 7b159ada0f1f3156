// The storage side of an enter + exit pair, without the engine: what one
// running profiler adds to a span switch, and what each further one adds.
// Figures only, nothing is asserted. Built with the C++ tests' sources:
//
//   cmake -S test/native -B build/native-bench -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/native-bench --target pair_core_bench
//   nice build/native-bench/pair_core_bench [pairs per period ...]
//
// Each configuration runs as a service would: a period of pairs, then a
// collect's storage reset, several periods in a row; the figure is the
// median over the periods after the first, in ns per pair. Times advance by
// 150 ns per call, so a period of 100,000 pairs spans 30 ms of buckets.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "native_ext/util/context_ids.h"
#include "native_ext/spans/contexts.h"
#include "native_ext/profiling/profilers/profiler.h"
#include "native_ext/profiling/profilers/registry.h"

namespace {

using spanprof::ContextIdTable;
using spanprof::Profiler;
using spanprof::ProfilerRegistry;

constexpr int kPeriods = 9;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Median ns per pair over the periods after the first, with `profilers`
// running and pairs alternating over `contexts` context objects.
double Measure(int profilers, int contexts, int pairs) {
  static const char kTrace[] = "0af7651916cd43dd8448eb211c80319c";
  static char spans[1024][17];
  for (int i = 0; i < 1024; ++i) std::snprintf(spans[i], sizeof spans[i], "%016x", 0x10000000 + i);

  ContextIdTable table;
  ProfilerRegistry registry;
  registry.contextIds = &table;
  std::vector<Profiler*> all;
  for (int i = 0; i < profilers; ++i) {
    Profiler* p = new Profiler();
    p->contextIds = &table;
    if (!spanprof::AcquireStorage(p)) std::abort();
    p->startHrtime = Now();
    p->running = true;
    spanprof::RegistryAppend(&registry, p);
    all.push_back(p);
  }
  std::vector<uint32_t> ids;
  for (int c = 0; c < contexts; ++c) ids.push_back(table.ids.Add(0x1000 + c));

  std::vector<double> perPair;
  int64_t t = Now();
  for (int period = 0; period < kPeriods; ++period) {
    const int64_t t0 = Now();
    for (int i = 0; i < pairs; ++i) {
      const uint32_t id = ids[i % contexts];
      spanprof::OpenSpanActivations(registry, id, kTrace, spans[i & 1023], t += 150);
      spanprof::CloseSpanActivations(registry, id, t += 150);
    }
    const double ns = static_cast<double>(Now() - t0) / pairs;
    if (period > 0) perPair.push_back(ns);
    for (Profiler* p : all) spanprof::ResetStorage(p);
  }
  for (Profiler* p : all) {
    p->running = false;
    spanprof::ReleaseStorage(p);
    delete p;
  }
  spanprof::RegistryRelease(&registry);
  std::sort(perPair.begin(), perPair.end());
  return perPair[perPair.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> periods;
  for (int i = 1; i < argc; ++i) periods.push_back(std::atoi(argv[i]));
  if (periods.empty()) periods = {100000, 1000000};
  constexpr int kRounds = 5;  // configurations alternate round by round
  for (int pairs : periods) {
    std::printf("%d pairs per period: ns per pair, median of %d rounds (min-max)\n", pairs, kRounds);
    for (int contexts : {1, 2}) {
      std::vector<double> one, four;
      for (int round = 0; round < kRounds; ++round) {
        one.push_back(Measure(1, contexts, pairs));
        four.push_back(Measure(4, contexts, pairs));
      }
      std::sort(one.begin(), one.end());
      std::sort(four.begin(), four.end());
      const double m1 = one[kRounds / 2], m4 = four[kRounds / 2];
      std::printf("  %d context%s  1 profiler %6.1f (%.1f-%.1f)  4 profilers %6.1f (%.1f-%.1f)"
                  "  each further one %5.1f\n",
                  contexts, contexts == 1 ? " " : "s", m1, one.front(), one.back(), m4, four.front(),
                  four.back(), (m4 - m1) / 3);
    }
  }
  return 0;
}
