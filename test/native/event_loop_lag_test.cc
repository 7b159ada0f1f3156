#include "native_ext/metrics/event_loop_lag.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace spanprof::metrics {
namespace {

constexpr int64_t kMs = 1000000;

// Drives one loop iteration: prepare at `prepare`, poll that waits idle for
// `idle`, check at `check`. `idleTotal` is the loop's cumulative idle counter.
struct Loop {
  LagClock clock{};
  uint64_t idleTotal = 0;

  int64_t Prepare(int64_t at) { return LagClockPrepare(&clock, at); }
  void Check(int64_t at, int64_t idle) {
    idleTotal += static_cast<uint64_t>(idle);
    LagClockCheck(&clock, at, idleTotal);
  }
};

TEST(LagClock, SampleIsIterationLengthLessPollIdleTime) {
  Loop loop;
  LagClockStart(&loop.clock, 10 * kMs, 0);
  EXPECT_EQ(loop.Prepare(12 * kMs), 2 * kMs);  // start-up to first prepare

  loop.Check(312 * kMs, 300 * kMs);  // waits 300 ms with nothing to do
  EXPECT_EQ(loop.Prepare(312 * kMs + 50), 50);

  loop.Check(313 * kMs, 1 * kMs - 50);  // a timer fires after the wait...
  EXPECT_EQ(loop.Prepare(513 * kMs), 200 * kMs);  // ...and blocks 200 ms

  // An I/O callback busy for 30 ms inside the poll counts too.
  loop.Check(543 * kMs, 0);
  EXPECT_EQ(loop.Prepare(544 * kMs), 31 * kMs);
}

TEST(LagClock, LateStartIgnoresIdleTimeBeforeIt) {
  // Started after the loop has already spent 5 s idle; the first check must
  // not subtract that.
  Loop loop;
  loop.idleTotal = 5000 * kMs;
  LagClockStart(&loop.clock, 9000 * kMs, loop.idleTotal);
  EXPECT_EQ(loop.Prepare(9001 * kMs), 1 * kMs);
  loop.Check(9101 * kMs, 100 * kMs);
  EXPECT_EQ(loop.Prepare(9102 * kMs), 1 * kMs);
}

TEST(LagClock, StartInsidePollPhaseMeasuresFromStart) {
  // An I/O callback calls start after the poll's idle wait, so the check comes
  // before any prepare.
  Loop loop;
  loop.idleTotal = 700 * kMs;
  LagClockStart(&loop.clock, 1000 * kMs, loop.idleTotal);
  loop.Check(1004 * kMs, 0);
  EXPECT_EQ(loop.Prepare(1005 * kMs), 5 * kMs);
  loop.Check(1105 * kMs, 100 * kMs);
  EXPECT_EQ(loop.Prepare(1105 * kMs), 0);
}

TEST(LagClock, PollIdleTimeStaysWithinThePoll) {
  // An idle counter that grew by more than the poll lasted (a reading of
  // another clock, a count corrected late), or went back, leaves the
  // sample between 0 and the iteration's length.
  Loop loop;
  LagClockStart(&loop.clock, 0, 0);
  EXPECT_EQ(loop.Prepare(1 * kMs), 1 * kMs);
  EXPECT_EQ(LagClockCheck(&loop.clock, 11 * kMs, 25 * kMs), 10 * kMs);
  EXPECT_EQ(loop.Prepare(12 * kMs), 1 * kMs);
  EXPECT_EQ(LagClockCheck(&loop.clock, 20 * kMs, 20 * kMs), 0);  // counter went back
  EXPECT_EQ(loop.Prepare(20 * kMs), 8 * kMs);
}

TEST(LagClock, ArithmeticWrapsInsteadOfOverflowing) {
  LagClock clock{};
  LagClockStart(&clock, INT64_MIN, UINT64_MAX);
  EXPECT_EQ(LagClockPrepare(&clock, INT64_MAX), -1);  // wrapped, not trapped
  LagClockCheck(&clock, INT64_MIN, 0);                 // idle counter wrapped
  EXPECT_EQ(clock.pollBusyNanos, 0);
}

}  // namespace
}  // namespace spanprof::metrics
