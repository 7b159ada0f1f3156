// The CPU time of samples from the readings of their signals: a sample takes
// the reading of the signal whose interval contains its stamp, and its value
// is the CPU time since the previous reading; samples without a signal get
// none, and what they stand for goes to the next sample with one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "native_ext/profiling/cpu_time/cpu_time_log.h"
#include "native_ext/profiling/export/export_core.h"

namespace spanprof::cpu_time {
namespace {

constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;
constexpr StampGrain kStamps{kUs, kUs};
constexpr int64_t kNone = kNoReading;

// The stamp the engine gives a sample taken at `nanos`.
int64_t Stamp(int64_t nanos) { return (nanos / kUs + 1) * kUs; }

struct Readings {
  std::vector<int64_t> atSamples;
  int64_t base;
};

Readings Read(const CpuTimeLog& log, const std::vector<int64_t>& times, int64_t runStart) {
  Readings r{std::vector<int64_t>(times.size(), -7), -7};
  ReadingsAtSamples(log, times.data(), times.size(), kStamps, runStart, r.atSamples.data(), &r.base);
  return r;
}

// Signals every millisecond from 1 ms on, each 3 µs long, at CPU clock
// readings of 100 + 10 per signal.
std::unique_ptr<CpuTimeLog> EveryMillisecond(int signals) {
  auto log = std::make_unique<CpuTimeLog>();
  for (int k = 1; k <= signals; ++k) {
    RecordSignalCpuTime(log.get(), k * kMs + 500, k * kMs + 3 * kUs + 500, 100 + 10 * k);
  }
  return log;
}

TEST(CpuTimeLogTest, SamplesTakeTheReadingOfTheSignalThatContainsThem) {
  auto log = EveryMillisecond(5);
  const std::vector<int64_t> times = {
      Stamp(1 * kMs + 2 * kUs),      // in signal 1
      Stamp(2 * kMs + 600 * kUs),    // between signals: taken without one
      Stamp(3 * kMs + 1 * kUs),      // in signal 3
      Stamp(3 * kMs + 2 * kUs),      // also in signal 3: it has given its reading
      Stamp(5 * kMs + 3 * kUs + 500),  // the last nanosecond of signal 5
  };
  const Readings r = Read(*log, times, 0);
  EXPECT_EQ(r.atSamples, (std::vector<int64_t>{110, kNone, 130, kNone, 150}));
  EXPECT_EQ(r.base, kNone);  // signal 1 is the first
}

TEST(CpuTimeLogTest, TheBaseIsThePreviousSignalOnlyWhenItBelongsToTheRun) {
  auto log = EveryMillisecond(4);
  const std::vector<int64_t> times = {Stamp(3 * kMs + 1 * kUs)};
  EXPECT_EQ(Read(*log, times, 2 * kMs).base, 120);      // signal 2 came in the run
  EXPECT_EQ(Read(*log, times, 2 * kMs + kUs).base, kNone);  // before it: another run's
}

TEST(CpuTimeLogTest, ASampleThatMayLieInTwoIntervalsTakesNeither) {
  auto log = std::make_unique<CpuTimeLog>();
  // The second signal starts within the stamp granularity of the first's end.
  RecordSignalCpuTime(log.get(), 1 * kMs + 100, 1 * kMs + 400, 10);
  RecordSignalCpuTime(log.get(), 1 * kMs + 700, 1 * kMs + 900, 20);
  EXPECT_EQ(Read(*log, {Stamp(1 * kMs + 800)}, 0).atSamples, (std::vector<int64_t>{kNone}));
}

TEST(CpuTimeLogTest, StepsAreTheTimeSinceThePreviousReadingAndNeverNegative) {
  struct Case {
    const char* name;
    int64_t base;
    std::vector<int64_t> readings;
    std::vector<int64_t> steps;
  };
  const Case cases[] = {
      {"from the base", 100, {130, 150}, {30, 20}},
      {"no base: the first reading only starts the count", kNone, {130, 150}, {0, 20}},
      {"samples without a reading get 0 and pass their share on", 100,
       {kNone, 130, kNone, kNone, 190}, {0, 30, 0, 0, 60}},
      {"a reading below the last (a log another thread wrote) counts 0", 100,
       {130, 50, 140}, {30, 0, 10}},
  };
  for (const Case& c : cases) {
    CpuTimeSteps steps(c.base);
    std::vector<int64_t> got;
    for (int64_t r : c.readings) got.push_back(steps.Next(r));
    EXPECT_EQ(got, c.steps) << c.name;
  }
}

TEST(CpuTimeLogTest, KeptSamplesTakeTheStepsSinceThePreviousKeptOne) {
  // Steps of seven engine samples; kNone for those without a signal.
  const int64_t steps[] = {5, 7, kNone, 11, kNone, kNone, 13};
  struct Case {
    const char* name;
    std::vector<uint32_t> kept;
    std::vector<int64_t> cpu;
  };
  const Case cases[] = {
      {"all kept", {0, 1, 2, 3, 4, 5, 6},
       {5, 7, kCpuTimeWithoutSignal, 11, kCpuTimeWithoutSignal, kCpuTimeWithoutSignal, 13}},
      // The first kept sample takes its own step only: those before it were
      // left out at the run's start.
      {"thinned", {1, 4, 6}, {7, 11, 13}},
      {"a kept sample whose share has no reading", {3, 5}, {11, kCpuTimeWithoutSignal}},
  };
  for (const Case& c : cases) {
    std::vector<AcceptedSample> kept;
    for (uint32_t i : c.kept) kept.push_back({i, 0, nullptr});
    AssignCpuTimes(steps, kept.data(), kept.size());
    std::vector<int64_t> got;
    for (const AcceptedSample& s : kept) got.push_back(s.cpuNanos);
    EXPECT_EQ(got, c.cpu) << c.name;
  }
}

}  // namespace
}  // namespace spanprof::cpu_time
