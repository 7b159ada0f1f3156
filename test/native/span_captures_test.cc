// Matching engine samples with the captures taken in their signals: each
// sample gets the capture just before it, within the bound, and a capture
// goes to one sample only, so samples taken without a signal stay untagged.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "native_ext/profiling/captures/span_captures.h"

namespace spanprof {
namespace {

constexpr int64_t kUs = 1000;
constexpr CaptureWindow kWindow{100 * kUs, 1 * kUs};

std::vector<double> Match(const CaptureLog& log, const std::vector<int64_t>& times,
                          int64_t notBefore = 0) {
  std::vector<double> out(times.size(), -1);
  MatchCaptures(log, times.data(), times.size(), notBefore, kWindow, out.data());
  return out;
}

TEST(SpanCapturesTest, EachSampleTakesTheCaptureOfItsOwnSignal) {
  auto log = std::make_unique<CaptureLog>();
  // Signals every 1 ms; the engine stamps 2 µs after our capture, cut down
  // to whole µs (so the stamp may read before the capture's nanos).
  for (int i = 0; i < 5; ++i) RecordCapture(log.get(), 1000 * kUs * (i + 1) + 300, 10 + i);
  std::vector<int64_t> times;
  for (int i = 0; i < 5; ++i) times.push_back(1000 * kUs * (i + 1));
  EXPECT_EQ(Match(*log, times), (std::vector<double>{10, 11, 12, 13, 14}));
}

TEST(SpanCapturesTest, SamplesWithoutASignalOrPastTheBoundStayUntagged) {
  auto log = std::make_unique<CaptureLog>();
  RecordCapture(log.get(), 1000 * kUs, 7);
  RecordCapture(log.get(), 2000 * kUs, 8);
  RecordCapture(log.get(), 3000 * kUs, 9);
  const std::vector<int64_t> times = {
      1000 * kUs + 2 * kUs,   // its signal's sample
      1000 * kUs + 50 * kUs,  // taken by the engine at a deoptimization: no signal of its own
      2000 * kUs + 400 * kUs, // its capture lies past the bound (a lost sample's, say)
      3000 * kUs + 2 * kUs,
      3000 * kUs + 3 * kUs,   // a second sample after one signal
  };
  EXPECT_EQ(Match(*log, times), (std::vector<double>{7, 0, 0, 9, 0}));
}

TEST(SpanCapturesTest, CapturesBeforeTheRunOrOverwrittenAreNotMatched) {
  auto log = std::make_unique<CaptureLog>();
  RecordCapture(log.get(), 1000 * kUs, 5);
  EXPECT_EQ(Match(*log, {1000 * kUs + kUs}, 1000 * kUs + 1), (std::vector<double>{0}));
  // A full turn of the log and more: the oldest entries are gone.
  for (uint32_t i = 0; i < kCaptureLogCapacity + 10; ++i) {
    RecordCapture(log.get(), 2000 * kUs + int64_t{i} * 1000 * kUs, i % 2 == 0 ? 1 : 2);
  }
  const int64_t lastNanos = 2000 * kUs + int64_t{kCaptureLogCapacity + 9} * 1000 * kUs;
  EXPECT_EQ(Match(*log, {2000 * kUs + kUs, lastNanos + kUs}), (std::vector<double>{0, 2}));
}

TEST(SpanCapturesTest, NoCaptureAtAllLeavesEverySampleUntagged) {
  auto log = std::make_unique<CaptureLog>();
  EXPECT_EQ(Match(*log, {1, 2, 3}), (std::vector<double>{0, 0, 0}));
}

}  // namespace
}  // namespace spanprof
