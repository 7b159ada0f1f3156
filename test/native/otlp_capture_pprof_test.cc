// A capture written as pprof gives the bytes the pprof writers give for the
// same run or heap collection: merged CPU samples with their span labels,
// and the new heap samples only.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "native_ext/otlp/capture.h"
#include "native_ext/otlp/capture_pprof.h"
#include "native_ext/otlp/cpu_capture.h"
#include "native_ext/pprof/cpu_profile.h"
#include "native_ext/pprof/heap_profile.h"

namespace spanprof::otlp {
namespace {

// The samples hold pointers into these strings, not copies, so the strings must live as long as
// any sample made from them.
const std::string kTrace = "0af7651916cd43dd8448eb211c80319c";
const std::string kSpan = "a0a0a0a0a0a0a0a1";
const std::string kBadTrace = "0af7651916cd43dd8448eb211c8031zz";  // no link, yet a label
const std::string kOther = "b0b0b0b0b0b0b0b1";

// Two nodes share frame "a", one is anonymous, and one sample stands on the
// root itself.
const std::vector<pprof::CpuNode> kNodes = {{"", "(root)", 0, 0, pprof::kNoParent},
                                            {"app.js", "a", 1, 2, 0},
                                            {"app.js", "", 3, 4, 1},
                                            {"app.js", "a", 1, 2, 2}};

std::vector<pprof::CpuSample> Samples() {
  std::vector<pprof::CpuSample> s = {
      {2, 1000, kTrace.data(), kSpan.data(), pprof::kNotInLoopBlock},
      {2, 2000, kTrace.data(), kSpan.data(), 120},
      {3, 3000, kBadTrace.data(), kOther.data(), pprof::kNotInLoopBlock},
      {1, 4000, nullptr, nullptr, pprof::kNotInLoopBlock},
      {0, 5000, nullptr, nullptr, pprof::kNotInLoopBlock},
      {2, 9000, kTrace.data(), kSpan.data(), pprof::kNotInLoopBlock},
  };
  // Sample i gets 10 * i ns of CPU time, so a value given to the wrong sample changes the bytes.
  for (size_t i = 0; i < s.size(); ++i) s[i].cpuNanos = static_cast<int64_t>(10 * i);
  s[3].count = 0;  // CPU time alone, as the sample of the non-JavaScript threads
  return s;
}

// The expected bytes, written straight from nodes and samples. The start of 500 and the period of
// 100 must equal what the tests pass to CaptureCpuRun, or the two profiles differ in their header
// and values.
std::vector<uint8_t> Direct(const std::vector<pprof::CpuNode>& nodes, bool cpuTime) {
  const std::vector<pprof::CpuSample> samples = Samples();
  pprof::CpuProfileOptions options;
  options.startWallNanos = 500;
  options.periodNanos = 100;
  // The expected profile has no timestamps, so equal bytes also show that the capture's pprof
  // carries none.
  options.timestamps = false;
  options.cpuTime = cpuTime;
  return pprof::WriteCpuProfile(nodes.data(), nodes.size(), samples.data(), samples.size(),
                                options);
}

TEST(OtlpCapturePprof, ACpuCaptureGivesThePprofOfItsRun) {
  for (const bool cpuTime : {false, true}) {
    const std::unique_ptr<Capture> c = CaptureCpuRun(kNodes, Samples(), 500, 100, cpuTime);
    const std::vector<uint8_t> bytes = WriteCapturePprof(*c, {});
    // Two empty results would compare equal, so an empty one is ruled out first.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, Direct(kNodes, cpuTime)) << "cpuTime " << cpuTime;
  }
}

TEST(OtlpCapturePprof, MappedFramesReplaceEveryNodeOfTheirFrame) {
  const std::unique_ptr<Capture> c = CaptureCpuRun(kNodes, Samples(), 500, 100, false);
  // The mapping below goes by frame index, so this makes sure that index 0 is "a".
  ASSERT_EQ(c->View(c->frames[0].function), "a");
  // Nodes 1 and 3 share frame 0, so one entry must change both, while node 2 keeps its own frame.
  // The entry for index 99 matches no frame and must have no effect.
  const std::vector<MappedFrame> mapped = {{0, "src/app.ts", "original", 10, 5},
                                           {99, "out of range", "ignored", 1, 1}};
  std::vector<pprof::CpuNode> nodes = kNodes;
  nodes[1] = {"src/app.ts", "original", 10, 5, 0};
  nodes[3] = {"src/app.ts", "original", 10, 5, 2};
  EXPECT_EQ(WriteCapturePprof(*c, mapped), Direct(nodes, false));
}

TEST(OtlpCapturePprof, AHeapCaptureGivesItsNewSamplesOnly) {
  Capture c;
  c.kind = Capture::Kind::kHeap;
  c.sampleTypes = {"allocated_objects", "count", "allocated_space", "bytes",
                   "inuse_objects",     "count", "inuse_space",     "bytes"};
  c.period = 512;
  c.timeUnixNano = 7000;
  const TextSpan file = c.Append("app.js");
  // Both frames use one stored copy of the file name. The frames are numbered apart from the
  // nodes, so frame 0 belongs to node 1.
  c.frames = {{file, c.Append("outer"), 1, 0}, {file, c.Append("inner"), 2, 0}};
  // Each node is a frame and a parent; the root has neither.
  c.nodes = {{kNoFrame, kNoFrame}, {0, 0}, {1, 1}};
  c.samples = {{2}, {1}, {2}, {1}};
  // Four values for each sample, in the order of sampleTypes. The first two samples have allocated
  // 300 and 64 bytes; the last two have zeros there and only in-use values, so they are not new
  // and must be left out.
  c.values = {1, 300, 0, 0,   2, 64, 0, 0,   0, 0, 1, 300,   0, 0, 3, 96};

  // The same tree as the capture's, with the root as an entry with empty names.
  const std::vector<pprof::HeapNode> nodes = {
      {"", "", 0, pprof::kNoParent, 0}, {"app.js", "outer", 1, 0, 0}, {"app.js", "inner", 2, 1, 0}};
  const std::vector<pprof::HeapSample> fresh = {{2, 300}, {1, 64}};
  pprof::HeapProfileOptions options;
  options.timeNanos = 7000;
  // The capture's period stands for the sampling interval, so both are 512.
  options.intervalBytes = 512;
  options.columns = true;
  const std::vector<uint8_t> bytes = WriteCapturePprof(c, {});
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes, pprof::WriteHeapProfile(nodes.data(), nodes.size(), fresh.data(), fresh.size(),
                                           options));
}

}  // namespace
}  // namespace spanprof::otlp
