// One period of a CPU run written as pprof and as an OTLP request, from the
// same flattened nodes and samples: the pprof writer against the OTLP
// capture plus its encoding. Figures only, nothing is asserted. Built with
// the C++ tests' sources:
//
//   cmake -S test/native -B build/native-bench -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/native-bench --target otlp_encode_bench
//   nice build/native-bench/otlp_encode_bench [samples [rounds [hot share %]]]
//
// The run is synthetic but shaped like a service's: 3,000 nodes in a tree
// of depth up to 40 over 600 functions in 60 files, a sample per ms, a span
// per 20 consecutive samples for four samples in five. The figure is the
// median over the rounds, in ms per period, and the ratio OTLP / pprof.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "native_ext/otlp/capture.h"
#include "native_ext/otlp/cpu_capture.h"
#include "native_ext/pprof/cpu_profile.h"

namespace {

using Clock = std::chrono::steady_clock;
using spanprof::pprof::CpuNode;
using spanprof::pprof::CpuSample;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t sampleCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  // The share of samples taken in one of 100 hot nodes, as a service's
  // profile mostly is; 0 spreads them evenly over the tree.
  const int hotShare = argc > 3 ? std::atoi(argv[3]) : 0;
  std::vector<std::string> files, functions;
  for (int i = 0; i < 60; ++i) files.push_back("/srv/app/node_modules/pkg" + std::to_string(i) + "/lib/index.js");
  for (int i = 0; i < 600; ++i) functions.push_back("handler" + std::to_string(i) + "Async");
  std::vector<CpuNode> nodes{{"", "(root)", 0, 0, spanprof::pprof::kNoParent}};
  std::vector<int> depth{0};
  uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  while (nodes.size() < 3000) {
    uint32_t parent = next() % nodes.size();
    if (depth[parent] >= 40) parent = 0;
    const uint32_t f = next() % functions.size();
    nodes.push_back({files[f % files.size()], functions[f], static_cast<int64_t>(f * 7 % 900 + 1),
                     static_cast<int64_t>(f % 80 + 1), parent});
    depth.push_back(depth[parent] + 1);
  }
  std::vector<std::string> traceIds, spanIds;
  for (size_t i = 0; i < sampleCount / 20 + 1; ++i) {
    char t[33], s[17];
    std::snprintf(t, sizeof t, "%016zx%016zx", i * 7919 + 1, i * 104729 + 3);
    std::snprintf(s, sizeof s, "%016zx", i * 15485863 + 5);
    traceIds.emplace_back(t);
    spanIds.emplace_back(s);
  }
  const int64_t start = 1798750000000000000;
  std::vector<CpuSample> samples;
  for (size_t i = 0; i < sampleCount; ++i) {
    const size_t span = i / 20;
    const bool inSpan = span % 5 != 4;
    const bool hot = static_cast<int>(next() % 100) < hotShare;
    samples.push_back({1 + next() % static_cast<uint32_t>(hot ? 100 : nodes.size() - 1), start + static_cast<int64_t>(i) * 1000000,
                       inSpan ? traceIds[span].data() : nullptr, inSpan ? spanIds[span].data() : nullptr,
                       i % 500 < 50 ? 120 : spanprof::pprof::kNotInLoopBlock});
  }

  spanprof::pprof::CpuProfileOptions options;
  options.startWallNanos = start;
  options.periodNanos = 1000000;
  options.cpuTime = true;
  spanprof::otlp::Origin origin;
  origin.scopeName = "spanprof";
  origin.scopeVersion = "0.1.0";
  origin.resource = {{"service.name", {spanprof::otlp::AttributeValue::kString, "bench"}}};
  std::vector<double> pprofMs, mergedMs, otlpMs, captureMs;
  size_t pprofBytes = 0, mergedBytes = 0, otlpBytes = 0;
  const auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    options.timestamps = true;
    pprofBytes = spanprof::pprof::WriteCpuProfile(nodes.data(), nodes.size(), samples.data(),
                                                  samples.size(), options).size();
    auto t1 = Clock::now();
    options.timestamps = false;
    mergedBytes = spanprof::pprof::WriteCpuProfile(nodes.data(), nodes.size(), samples.data(),
                                                   samples.size(), options).size();
    auto t2 = Clock::now();
    auto capture = spanprof::otlp::CaptureCpuRun(nodes, samples, start, 1000000, true);
    auto t3 = Clock::now();
    otlpBytes = spanprof::otlp::EncodeCapture(*capture, origin, {}).size();
    auto t4 = Clock::now();
    pprofMs.push_back(ms(t0, t1));
    mergedMs.push_back(ms(t1, t2));
    captureMs.push_back(ms(t2, t3));
    otlpMs.push_back(ms(t2, t4));
  }
  std::printf("samples %zu, nodes %zu, hot share %d%%, rounds %d\n", samples.size(), nodes.size(),
              hotShare, rounds);
  std::printf("pprof, timestamps   %7.3f ms  %zu bytes\n", Median(pprofMs), pprofBytes);
  std::printf("pprof, merged       %7.3f ms  %zu bytes\n", Median(mergedMs), mergedBytes);
  std::printf("otlp capture+encode %7.3f ms  %zu bytes (capture alone %.3f ms)\n", Median(otlpMs),
              otlpBytes, Median(captureMs));
  std::printf("ratio otlp / pprof  %7.2f (timestamps), %.2f (merged)\n",
              Median(otlpMs) / Median(pprofMs), Median(otlpMs) / Median(mergedMs));
  return 0;
}
