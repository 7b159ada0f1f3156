#include "native_ext/util/cycle_counter.h"

#include <gtest/gtest.h>

namespace spanprof {
namespace {

// A counter that advances by `step` every `readsPerStep` readings.
struct SteppingCounter {
  uint64_t value = 1000;
  uint64_t step = 1;
  int32_t readsPerStep = 1;
  int32_t reads = 0;
};
SteppingCounter counter;

uint64_t SteppingTicks() {
  if (++counter.reads % counter.readsPerStep == 0) counter.value += counter.step;
  return counter.value;
}

TEST(CounterStep, SmallestAdvanceBetweenReadings) {
  struct Case {
    uint64_t step;
    int32_t readsPerStep;
    uint64_t expected;
  };
  const Case cases[] = {
      {1, 1, 1},        // a counter that moves at every reading
      {3, 50, 3},       // one that moves in steps, however rarely
      {1000, 7, 1000},  // one that jumps a microsecond at a time
  };
  for (const Case& c : cases) {
    counter = SteppingCounter{1000, c.step, c.readsPerStep, 0};
    EXPECT_EQ(SmallestCounterStep(SteppingTicks, 16, 1 << 16), c.expected) << c.step;
  }
}

TEST(CounterStep, ZeroForACounterThatNeverMovesWithinTheReadings) {
  counter = SteppingCounter{1000, 1, 1 << 30, 0};
  EXPECT_EQ(SmallestCounterStep(SteppingTicks, 16, 1 << 12), 0u);
}

TEST(CounterStep, FineEnoughOnlyWellUnderAMicrosecond) {
  EXPECT_TRUE(CounterFineEnough(1, 0.3));      // a GHz counter
  EXPECT_TRUE(CounterFineEnough(1, 41.67));    // 24 MHz, as many arm64 machines
  EXPECT_TRUE(CounterFineEnough(2, 16));       // read slower than it ticks
  EXPECT_FALSE(CounterFineEnough(1, 1000));    // 1 MHz
  EXPECT_FALSE(CounterFineEnough(64, 16));     // a 62.5 MHz counter updated every µs
  EXPECT_FALSE(CounterFineEnough(0, 16));      // never moved
  EXPECT_FALSE(CounterFineEnough(1, 0));       // no rate known
}

}  // namespace
}  // namespace spanprof
