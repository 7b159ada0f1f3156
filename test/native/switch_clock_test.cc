#include "native_ext/util/switch_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace spanprof {
namespace {

// A machine whose true time is the reference clock, with a counter that
// ticks at `ticksPerNano` plus whatever jumps a test gives it. Every read
// of either takes `readCost` ns.
struct FakeMachine {
  int64_t nanos = 1000000000;
  double ticks = 7e9;
  double ticksPerNano = 3.1;
  int64_t readCost = 10;
  bool counterRunsBack = false;  // every counter read lower than the last
  int64_t counterReads = 0;
  int64_t referenceReads = 0;

  void Advance(int64_t ns) {
    nanos += ns;
    ticks += static_cast<double>(ns) * ticksPerNano;
  }
};

FakeMachine machine;

uint64_t FakeTicks() {
  ++machine.counterReads;
  machine.Advance(machine.readCost);
  if (machine.counterRunsBack) machine.ticks -= 2000;
  return static_cast<uint64_t>(machine.ticks);
}

int64_t FakeNanos() {
  ++machine.referenceReads;
  machine.Advance(machine.readCost);
  return machine.nanos;
}

constexpr ClockSource kFake{FakeTicks, FakeNanos};

// A reading and how far it lies outside the true times the call spanned.
struct Reading {
  int64_t t;
  int64_t error;
};

Reading Read(SwitchClock* c) {
  const int64_t before = machine.nanos;
  const int64_t t = SwitchClockNow(c, kFake);
  const int64_t after = machine.nanos;
  return {t, t < before ? t - before : t > after ? t - after : 0};
}

// Readings every `step` ns for `length` ns: the largest error, and whether
// the results ever went back.
struct Stretch {
  int64_t worstError = 0;
  bool wentBack = false;
  int64_t last = INT64_MIN;
};

Stretch ReadFor(SwitchClock* c, int64_t length, int64_t step) {
  Stretch s;
  for (int64_t done = 0; done < length; done += step) {
    const Reading r = Read(c);
    if (std::llabs(r.error) > std::llabs(s.worstError)) s.worstError = r.error;
    if (r.t < s.last) s.wentBack = true;
    s.last = r.t;
    machine.Advance(step);
  }
  return s;
}

class SwitchClockTest : public ::testing::Test {
 protected:
  void SetUp() override { machine = FakeMachine{}; }
  SwitchClock clock;
};

TEST_F(SwitchClockTest, WithoutTheCounterEveryReadingIsTheReference) {
  StartSwitchClock(&clock, false, 0);
  const Stretch s = ReadFor(&clock, 50000000, 10000);
  EXPECT_EQ(s.worstError, 0);
  EXPECT_EQ(machine.counterReads, 0);
  EXPECT_EQ(machine.referenceReads, 5000);
}

TEST_F(SwitchClockTest, ConvertsOnceTheFirstRateIsMeasuredAndCalibratesOncePerStretch) {
  StartSwitchClock(&clock, true, 0);
  // While the first rate is measured, the reference is read every time.
  Stretch s = ReadFor(&clock, kSwitchClockFirstRateNanos - 100000, 100000);
  EXPECT_EQ(s.worstError, 0);
  EXPECT_EQ(clock.mode, SwitchClockMode::kMeasuring);
  ReadFor(&clock, 200000, 100000);
  ASSERT_EQ(clock.mode, SwitchClockMode::kConverting);

  // Then 100 ms of readings every 10 us take a pair about once a ms.
  const int64_t referenceReads = machine.referenceReads;
  const uint64_t calibrations = clock.calibrations;
  s = ReadFor(&clock, 100000000, 10000);
  EXPECT_LE(std::llabs(s.worstError), 5);
  EXPECT_FALSE(s.wentBack);
  EXPECT_GE(clock.calibrations - calibrations, 95u);
  EXPECT_LE(clock.calibrations - calibrations, 101u);
  EXPECT_LE(machine.referenceReads - referenceReads,
            static_cast<int64_t>(clock.calibrations - calibrations) * kSwitchClockPairTries);
}

TEST_F(SwitchClockTest, AReadingAfterAnIdleGapIsAFreshCalibration) {
  StartSwitchClock(&clock, true, 0);
  ReadFor(&clock, 20000000, 100000);
  ASSERT_EQ(clock.mode, SwitchClockMode::kConverting);
  machine.Advance(5000000000);
  const uint64_t calibrations = clock.calibrations;
  EXPECT_EQ(Read(&clock).error, 0);
  EXPECT_EQ(clock.calibrations, calibrations + 1);
  EXPECT_EQ(clock.mode, SwitchClockMode::kConverting);
}

// The counter's rate against the reference changes by 200 ppm (the
// reference clock being slewed): within the tolerance, so no strike, and
// the error, at first the change over one stretch, shrinks once a rate
// over the new baseline replaces the old one. Results never go back, also
// when a calibration finds the converted times ran ahead.
TEST_F(SwitchClockTest, TheRateFollowsTheReferenceOverLongBaselines) {
  for (const double change : {+200e-6, -200e-6}) {
    SCOPED_TRACE(change);
    machine = FakeMachine{};
    StartSwitchClock(&clock, true, 0);
    ReadFor(&clock, kSwitchClockRateNanos + 20000000, 20000);
    ASSERT_EQ(clock.mode, SwitchClockMode::kConverting);

    machine.ticksPerNano *= 1 + change;
    // Readings closer together than the error, so a calibration that finds
    // the converted times ahead would send them back but for the clamp.
    Stretch s = ReadFor(&clock, 20000000, 50);
    EXPECT_FALSE(s.wentBack);
    EXPECT_GT(std::llabs(s.worstError), 100);
    EXPECT_LE(std::llabs(s.worstError), 220);
    s = ReadFor(&clock, 2 * kSwitchClockRateNanos, 7000);
    EXPECT_FALSE(s.wentBack);
    s = ReadFor(&clock, 100000000, 7000);
    EXPECT_LE(std::llabs(s.worstError), 5);
    EXPECT_FALSE(s.wentBack);
    EXPECT_EQ(clock.strikes, 0);
    EXPECT_EQ(clock.mode, SwitchClockMode::kConverting);
  }
}

// Counters that jump (a thread moved to a processor whose counter is
// offset, a virtual machine that moved): the next calibration notices, the
// clock reads the reference while it measures the rate again, and then
// converts correctly. Results never go back.
TEST_F(SwitchClockTest, ACounterThatJumpsIsNoticedAndMeasuredAgain) {
  struct Case {
    const char* name;
    double jumpTicks;
  };
  const Case cases[] = {
      {"back by a second", -3.1e9},
      {"back by 10 us", -31000},
      {"forward by 5 ms", 15.5e6},
      {"forward by 100 us, within a stretch", 310000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine = FakeMachine{};
    StartSwitchClock(&clock, true, 0);
    ReadFor(&clock, 20000000, 10000);
    ASSERT_EQ(clock.mode, SwitchClockMode::kConverting);

    machine.ticks += c.jumpTicks;
    Stretch s = ReadFor(&clock, 2000000, 10000);
    EXPECT_FALSE(s.wentBack);
    EXPECT_EQ(clock.strikes, 1);
    EXPECT_EQ(clock.mode, SwitchClockMode::kMeasuring);
    // A forward jump may show for up to one stretch; none shows after.
    s = ReadFor(&clock, 20000000, 10000);
    EXPECT_EQ(clock.mode, SwitchClockMode::kConverting);
    EXPECT_FALSE(s.wentBack);
    s = ReadFor(&clock, 20000000, 10000);
    EXPECT_LE(std::llabs(s.worstError), 5);
  }
}

// A counter that keeps failing is dropped for good: no more counter reads,
// every reading the reference.
TEST_F(SwitchClockTest, RepeatedStrikesLeaveTheReferenceClockAlone) {
  struct Case {
    const char* name;
    bool runsBack;
    double nominalNanosPerTick;
    double jumpTicks;  // before every stretch of readings
  };
  const Case cases[] = {
      {"jumps again and again", false, 0, 1e8},
      {"runs backwards", true, 0, 0},
      {"rate far from the nominal one", false, 1 / 2.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine = FakeMachine{};
    machine.counterRunsBack = c.runsBack;
    StartSwitchClock(&clock, true, c.nominalNanosPerTick);
    for (int32_t i = 0; i < 2 * kSwitchClockMaxStrikes; ++i) {
      machine.ticks += c.jumpTicks;
      const Stretch s = ReadFor(&clock, 15000000, 10000);
      EXPECT_FALSE(s.wentBack);
    }
    EXPECT_EQ(clock.mode, SwitchClockMode::kReference);
    EXPECT_EQ(clock.strikes, kSwitchClockMaxStrikes);
    const int64_t counterReads = machine.counterReads;
    const Stretch s = ReadFor(&clock, 10000000, 10000);
    EXPECT_EQ(s.worstError, 0);
    EXPECT_EQ(machine.counterReads, counterReads);
  }
}

TEST_F(SwitchClockTest, ARateNearTheNominalOneIsKept) {
  StartSwitchClock(&clock, true, 1 / 3.1005);
  ReadFor(&clock, 20000000, 10000);
  EXPECT_EQ(clock.mode, SwitchClockMode::kConverting);
  EXPECT_EQ(clock.strikes, 0);
}

}  // namespace
}  // namespace spanprof
