// Matching engine samples with the captures of their signals: a sample is
// tagged only from the interval that contains it, at the granularity of the
// engine's stamps; samples taken without a signal, or that cannot be told
// apart from one, stay untagged.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "native_ext/spans/captures/span_captures.h"

namespace spanprof {
namespace {

constexpr int64_t kUs = 1000;
// The engine's stamps: whole microseconds cut down, plus one.
constexpr StampClock kStamps{kUs, kUs};

// The stamp the engine gives a sample taken at `nanos`.
int64_t Stamp(int64_t nanos) { return (nanos / kUs + 1) * kUs; }

void Record(CaptureLog* log, int64_t start, int64_t end, double handle) {
  EndCapture(log, BeginCapture(log, start, handle), end);
}

std::vector<double> Match(const CaptureLog& log, const std::vector<int64_t>& times) {
  std::vector<double> out(times.size(), -1);
  MatchCaptures(log, times.data(), times.size(), kStamps, out.data());
  return out;
}

TEST(SpanCapturesTest, ASampleTakesTheCaptureWhoseIntervalContainsIt) {
  auto log = std::make_unique<CaptureLog>();
  // Intervals of 3 µs, one per millisecond, the second ending on a whole
  // microsecond and the third starting on one.
  Record(log.get(), 1000 * kUs + 200, 1003 * kUs + 200, 1);
  Record(log.get(), 2000 * kUs + 500, 2003 * kUs, 2);
  Record(log.get(), 3000 * kUs, 3003 * kUs + 10, 3);
  Record(log.get(), 4000 * kUs + 100, 4003 * kUs + 100, 4);
  Record(log.get(), 5000 * kUs + 100, 5003 * kUs + 100, 5);
  struct Case {
    const char* what;
    int64_t stamp;
    double handle;
  };
  const Case cases[] = {
      {"inside", Stamp(1001 * kUs + 700), 1},
      {"at the end", Stamp(2003 * kUs), 2},
      {"a microsecond before the start, no signal", Stamp(3000 * kUs - 1), 0},
      {"at the start", Stamp(3000 * kUs), 3},
      {"between intervals, no signal", Stamp(3500 * kUs), 0},
      {"just past the end's microsecond, no signal", Stamp(4004 * kUs), 0},
      {"the start's microsecond, before it: cannot be told apart", Stamp(5000 * kUs + 50), 5},
  };
  std::vector<int64_t> times;  // in the order of the cases, ascending
  std::vector<double> expected;
  for (const Case& c : cases) {
    times.push_back(c.stamp);
    expected.push_back(c.handle);
  }
  const std::vector<double> got = Match(*log, times);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << cases[i].what;
}

TEST(SpanCapturesTest, SamplesSharingAnIntervalOrBetweenTwoStayUntagged) {
  auto log = std::make_unique<CaptureLog>();
  Record(log.get(), 1000 * kUs + 100, 1005 * kUs, 1);
  Record(log.get(), 2000 * kUs + 100, 2001 * kUs + 300, 2);
  Record(log.get(), 2001 * kUs + 800, 2002 * kUs, 3);  // the next signal, within the same µs
  Record(log.get(), 3000 * kUs + 100, 3003 * kUs, 4);
  const std::vector<int64_t> times = {
      Stamp(1001 * kUs), Stamp(1004 * kUs),  // two in one interval: which had the signal?
      Stamp(2001 * kUs + 500),               // may lie in either of two intervals
      Stamp(3001 * kUs),                     // alone again
  };
  EXPECT_EQ(Match(*log, times), (std::vector<double>{0, 0, 0, 4}));
}

TEST(SpanCapturesTest, EachProfilerMatchesItsSamplesAgainstTheSameCaptures) {
  // One signal serves every sampler that was due: the samples of several
  // profilers fall into one interval, one per profiler, and each export
  // matches its own.
  auto log = std::make_unique<CaptureLog>();
  Record(log.get(), 1000 * kUs + 100, 1008 * kUs, 7);
  Record(log.get(), 2000 * kUs + 100, 2008 * kUs, 8);
  const std::vector<int64_t> first = {Stamp(1002 * kUs), Stamp(2002 * kUs)};
  const std::vector<int64_t> second = {Stamp(1005 * kUs), Stamp(2006 * kUs)};
  const std::vector<int64_t> third = {Stamp(1007 * kUs)};
  EXPECT_EQ(Match(*log, first), (std::vector<double>{7, 8}));
  EXPECT_EQ(Match(*log, second), (std::vector<double>{7, 8}));
  EXPECT_EQ(Match(*log, third), (std::vector<double>{7}));
}

TEST(SpanCapturesTest, OverwrittenCapturesOrAnEmptyLogTagNothing) {
  auto log = std::make_unique<CaptureLog>();
  EXPECT_EQ(Match(*log, {Stamp(1), Stamp(2 * kUs)}), (std::vector<double>{0, 0}));
  // A full turn of the log and more: the oldest entries are gone.
  for (uint32_t i = 0; i < kCaptureLogCapacity + 10; ++i) {
    const int64_t start = 1000 * kUs + int64_t{i} * 1000 * kUs;
    Record(log.get(), start, start + 2 * kUs, i % 2 == 0 ? 1 : 2);
  }
  const int64_t last = 1000 * kUs + int64_t{kCaptureLogCapacity + 9} * 1000 * kUs;
  EXPECT_EQ(Match(*log, {Stamp(1000 * kUs + kUs), Stamp(last + kUs)}), (std::vector<double>{0, 2}));
  // The oldest entries still in the log are left to the signals that write
  // over them while a match runs; those past that margin are read.
  const auto startOf = [](int64_t i) { return 1000 * kUs + i * 1000 * kUs; };
  const int64_t firstKept = 10 + kCaptureReadMargin;
  EXPECT_EQ(Match(*log, {Stamp(startOf(10) + kUs), Stamp(startOf(firstKept - 1) + kUs),
                         Stamp(startOf(firstKept) + kUs)}),
            (std::vector<double>{0, 0, firstKept % 2 == 0 ? 1.0 : 2.0}));
}

}  // namespace
}  // namespace spanprof
