// Benchmark-only program: what the switch clock (src/native_ext/util/
// switch_clock.h) costs per reading and how far its times are from
// clock_gettime(CLOCK_MONOTONIC), the clock uv_hrtime reads on Linux, on
// this machine. Figures only.
//
//   c++ -O2 -std=c++20 -Isrc bench/native/switch_clock_error.cc
//       src/native_ext/util/switch_clock.cc src/native_ext/util/cycle_counter.cc
//       -lpthread -o /tmp/switch_clock_error
//   /tmp/switch_clock_error [seconds, 10] [threads, 4]
//
// The error of a reading is how far it lies outside the two clock_gettime
// readings taken right before and right after it (0 inside them). Each
// thread reads at random gaps: mostly spins of up to 50 us, sometimes a
// sleep of up to 2 ms, so threads move between processors as they would.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "native_ext/util/cycle_counter.h"
#include "native_ext/util/switch_clock.h"

namespace {

using spanprof::SwitchClock;

int64_t Monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

constexpr spanprof::ClockSource kSource{spanprof::ReadCycleCounter, Monotonic};

volatile int64_t sink;

template <typename Read>
double NanosPerReading(Read read) {
  constexpr int32_t kReads = 2000000;
  double best = 1e9;
  for (int32_t round = 0; round < 5; ++round) {
    const int64_t t0 = Monotonic();
    for (int32_t i = 0; i < kReads; ++i) sink = sink + read();
    best = std::min(best, static_cast<double>(Monotonic() - t0) / kReads);
  }
  return best;
}

void Spin(int64_t ns) {
  const int64_t until = Monotonic() + ns;
  while (Monotonic() < until) {
  }
}

struct Errors {
  std::vector<int64_t> errors;  // signed: negative when behind
  std::vector<int64_t> widths;  // of the clock_gettime bracket
  SwitchClock clock;
};

void Measure(double seconds, uint32_t seed, Errors* out) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int64_t> spin(0, 50000);
  std::uniform_int_distribution<int32_t> oneIn(0, 99);
  std::uniform_int_distribution<int64_t> sleep(0, 2000000);
  SwitchClock& c = out->clock;
  spanprof::StartSwitchClock(&c, spanprof::CycleCounterServes(Monotonic),
                             spanprof::CycleCounterNominalNanosPerTick());
  const int64_t end = Monotonic() + static_cast<int64_t>(seconds * 1e9);
  while (Monotonic() < end) {
    // Dense readings, as switches come: several within each stretch.
    for (int32_t i = 0; i < 20; ++i) {
      const int64_t before = Monotonic();
      const int64_t t = spanprof::SwitchClockNow(&c, kSource);
      const int64_t after = Monotonic();
      out->errors.push_back(t < before ? t - before : t > after ? t - after : 0);
      out->widths.push_back(after - before);
      Spin(spin(random) / 20);
    }
    if (oneIn(random) == 0) {
      const timespec ts{0, static_cast<long>(sleep(random))};
      nanosleep(&ts, nullptr);
    } else {
      Spin(spin(random));
    }
  }
}

int64_t Quantile(std::vector<int64_t>& xs, double q) {
  const size_t i = std::min(xs.size() - 1, static_cast<size_t>(q * static_cast<double>(xs.size())));
  std::nth_element(xs.begin(), xs.begin() + static_cast<ptrdiff_t>(i), xs.end());
  return xs[i];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const int32_t threads = argc > 2 ? std::atoi(argv[2]) : 4;
  const bool serves = spanprof::CycleCounterServes(Monotonic);
  std::printf("counter serves: %s (nominal %.3f ns/tick, smallest step %llu ticks)\n", serves ? "yes" : "no",
              spanprof::CycleCounterNominalNanosPerTick(),
              static_cast<unsigned long long>(spanprof::SmallestCounterStep(spanprof::ReadCycleCounter, 16, 1 << 20)));

  SwitchClock warm;
  spanprof::StartSwitchClock(&warm, serves, spanprof::CycleCounterNominalNanosPerTick());
  Spin(20000000);
  while (warm.mode == spanprof::SwitchClockMode::kMeasuring) spanprof::SwitchClockNow(&warm, kSource);
  std::printf("ns per reading: clock_gettime %.1f, counter %.1f, switch clock %.1f\n",
              NanosPerReading(Monotonic),
              NanosPerReading([] { return static_cast<int64_t>(spanprof::ReadCycleCounter()); }),
              NanosPerReading([&] { return spanprof::SwitchClockNow(&warm, kSource); }));

  std::vector<Errors> results(threads);
  std::vector<std::thread> running;
  for (int32_t i = 0; i < threads; ++i) running.emplace_back(Measure, seconds, 17u + i, &results[i]);
  for (std::thread& t : running) t.join();

  std::vector<int64_t> all;
  std::vector<int64_t> magnitudes;
  std::vector<int64_t> widths;
  for (Errors& e : results) {
    all.insert(all.end(), e.errors.begin(), e.errors.end());
    widths.insert(widths.end(), e.widths.begin(), e.widths.end());
    std::printf("thread: %zu readings, %llu calibrations, %d strikes, mode %d, %.3f ns/tick\n",
                e.errors.size(), static_cast<unsigned long long>(e.clock.calibrations),
                e.clock.strikes, static_cast<int>(e.clock.mode), e.clock.nanosPerTick);
  }
  for (int64_t e : all) magnitudes.push_back(std::llabs(e));
  const auto outside = std::count_if(all.begin(), all.end(), [](int64_t e) { return e != 0; });
  const auto [lo, hi] = std::minmax_element(all.begin(), all.end());
  std::printf("readings %zu, outside the bracket %.4f%%; error min %lld max %lld ns; |error| "
              "p50 %lld p99 %lld p99.9 %lld p99.99 %lld ns\n",
              all.size(), 100.0 * static_cast<double>(outside) / static_cast<double>(all.size()),
              static_cast<long long>(*lo), static_cast<long long>(*hi),
              static_cast<long long>(Quantile(magnitudes, 0.5)),
              static_cast<long long>(Quantile(magnitudes, 0.99)),
              static_cast<long long>(Quantile(magnitudes, 0.999)),
              static_cast<long long>(Quantile(magnitudes, 0.9999)));
  std::printf("bracket width p50 %lld p99 %lld ns\n", static_cast<long long>(Quantile(widths, 0.5)),
              static_cast<long long>(Quantile(widths, 0.99)));
  return 0;
}
