// Records random span activations through the context core (nested enters
// and exits on a few context objects, enters that record nothing and must
// still pair with their exits, trace-id filters, the depth cap, storage
// resets, a clock that jumps across buckets and index pages), then selects random
// samples with SelectSamples and compares every decision with a plain model:
// the cut-off window, the rate threshold, the filter rule, and the innermost
// covering activation found by scanning all closed activations in the order
// they were closed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "native_ext/profiling/storage/context_stack.h"
#include "native_ext/spans/contexts.h"
#include "native_ext/profiling/export/export_core.h"
#include "native_ext/profiling/profilers/profiler.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/profiling/profilers/trace_id_filters.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int kContexts = 6;
constexpr int kTraces = 4;

struct Model {
  int64_t start;
  int64_t end;
  uint32_t serial;  // written into the span id, so a tag names its activation
  bool recorded;    // false: the enter left only a marker
};

char traceIds[kTraces][spanprof::kTraceIdLength];

void SpanIdFor(uint32_t serial, char out[spanprof::kSpanIdLength]) {
  char text[spanprof::kSpanIdLength + 1];
  std::snprintf(text, sizeof text, "%016x", serial + 1);  // never all zeros
  std::memcpy(out, text, spanprof::kSpanIdLength);
}

uint32_t SerialOf(const spanprof::SpanActivation& a) {
  char text[spanprof::kSpanIdLength + 1];
  std::memcpy(text, a.spanIdHex, spanprof::kSpanIdLength);
  text[spanprof::kSpanIdLength] = '\0';
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) - 1;
}

spanprof::Profiler* SharedProfiler() {
  static spanprof::Profiler* p = [] {
    auto* profiler = new spanprof::Profiler();
    profiler->running = true;
    CHECK(spanprof::AcquireStorage(profiler));
    for (int i = 0; i < kTraces; ++i) {
      std::snprintf(traceIds[i], sizeof traceIds[i], "%031x", i + 1);
      traceIds[i][31] = 'a' + i;
    }
    return profiler;
  }();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  spanprof::Profiler* p = SharedProfiler();
  // A running profiler keeps its storage across resets.
  spanprof::ResetStorage(p);
  p->traceIdFilters.Clear();

  const int64_t H = int64_t{1} << 40;
  p->startHrtime = H;
  p->startWallNanos = in.ConsumeIntegral<int64_t>();
  p->startedHrtime = H + in.ConsumeIntegralInRange<int64_t>(-50, 900) * kMs;
  p->maxSampleCutoffDelayNanos = in.ConsumeBool()
                                     ? in.ConsumeIntegralInRange<int64_t>(-300, 900) * kMs
                                     : in.ConsumeIntegral<int64_t>();
  p->samplingIntervalNanos = in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(0, 30) * kMs
                                              : in.ConsumeIntegral<int64_t>();
  p->onlyFilteredStacktraces = in.ConsumeBool();
  bool filtered[kTraces] = {};
  for (int i = 0; i < kTraces; ++i) {
    filtered[i] = in.ConsumeBool();
    if (filtered[i]) spanprof::InsertTraceIdFilter(p, traceIds[i], spanprof::kTraceIdLength);
  }

  spanprof::Profiler* list[1] = {p};
  spanprof::ProfilerRegistry registry;
  registry.profilers = list;
  registry.count = 1;
  registry.capacity = 1;

  // Span bookkeeping of the model.
  std::vector<Model> open[kContexts];  // activations and markers, as pushed
  int recordedDepth[kContexts] = {};
  std::vector<Model> closed;  // in closing order
  uint32_t serial = 0;
  int64_t now = H - in.ConsumeIntegralInRange<int64_t>(0, 300) * kMs;
  const int64_t firstTime = now;

  // Enough for one context to pass the depth cap now and then.
  const int ops = in.ConsumeIntegralInRange<int>(0, 700);
  for (int k = 0; k < ops && in.remaining_bytes() > 0; ++k) {
    const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 19);
    const int ctx = in.ConsumeIntegralInRange<int>(0, kContexts - 1);
    if (op < 8) {
      const int trace = in.ConsumeIntegralInRange<int>(0, kTraces - 1);
      const bool recordableIds = in.ConsumeIntegralInRange<int>(0, 7) != 0;
      char span[spanprof::kSpanIdLength];
      SpanIdFor(serial, span);
      spanprof::OpenSpanActivations(registry, 1000u + ctx, recordableIds ? traceIds[trace] : nullptr,
                                    recordableIds ? span : nullptr, now);
      const bool accepted = recordableIds && (!p->onlyFilteredStacktraces || filtered[trace]);
      const bool recorded = accepted && recordedDepth[ctx] < spanprof::kMaxContextDepth;
      if (recorded) ++recordedDepth[ctx];
      open[ctx].push_back({now, 0, serial, recorded});
      ++serial;
    } else if (op < 15) {
      spanprof::CloseSpanActivations(registry, 1000u + ctx, now);
      if (!open[ctx].empty()) {
        Model m = open[ctx].back();
        open[ctx].pop_back();
        m.end = now;
        if (m.recorded) {
          --recordedDepth[ctx];
          closed.push_back(m);
        }
      }
    } else if (op < 19) {
      // Mostly small steps; now and then a jump over many buckets or pages.
      // Runs are kept within 100 s so the index stays a few pages.
      const bool jump = in.ConsumeBool() && now - H < 100000 * kMs;
      now += jump ? in.ConsumeIntegralInRange<int64_t>(0, 60000) * kMs
                  : in.ConsumeIntegralInRange<int64_t>(0, 40) * kMs;
    } else {
      spanprof::ResetStorage(p);
      for (auto& s : open) s.clear();
      for (int& depth : recordedDepth) depth = 0;
      closed.clear();
    }
  }

  const size_t count = in.ConsumeIntegralInRange<size_t>(0, 300);
  std::vector<int64_t> times(count);
  const int64_t span = now - firstTime + 100 * kMs;
  for (auto& t : times) {
    t = firstTime - 100 * kMs + in.ConsumeIntegralInRange<int64_t>(0, span + 100 * kMs);
    // Exactly on a boundary of an activation now and then.
    if (!closed.empty() && in.ConsumeIntegralInRange<int>(0, 3) == 0) {
      const Model& m = closed[in.ConsumeIntegralInRange<size_t>(0, closed.size() - 1)];
      t = in.ConsumeBool() ? m.start : m.end + in.ConsumeIntegralInRange<int64_t>(-1, 1);
    }
  }
  const int64_t profileStart =
      H + in.ConsumeIntegralInRange<int64_t>(-100, 500) * kMs + in.ConsumeIntegralInRange<int64_t>(-1, 1);

  std::vector<spanprof::AcceptedSample> got(count);
  const size_t kept = spanprof::SelectSamples(p, profileStart, times.data(), count, got.data());

  // The model's decisions.
  size_t expectKept = 0;
  int64_t threshold = profileStart;
  for (size_t i = 0; i < count; ++i) {
    const int64_t t = times[i];
    const bool inCutoff = static_cast<int64_t>(static_cast<uint64_t>(H) +
                                               static_cast<uint64_t>(p->maxSampleCutoffDelayNanos)) > t &&
                          t < p->startedHrtime;
    if (inCutoff || t < threshold) continue;
    const Model* best = nullptr;
    if (spanprof::BucketOf(t, H) >= 0) {
      for (const Model& m : closed) {
        if (m.start <= t && t <= m.end && (best == nullptr || m.start > best->start)) best = &m;
      }
    }
    if (p->onlyFilteredStacktraces && best == nullptr) continue;
    threshold = static_cast<int64_t>(static_cast<uint64_t>(threshold) +
                                     static_cast<uint64_t>(p->samplingIntervalNanos));
    CHECK(expectKept < kept);
    const spanprof::AcceptedSample& s = got[expectKept++];
    CHECK(s.index == i);
    CHECK(s.nanos == t);
    CHECK((s.activation == nullptr) == (best == nullptr));
    if (best != nullptr) {
      CHECK(SerialOf(*s.activation) == best->serial);
      CHECK(s.activation->startNanos == best->start);
      CHECK(s.activation->endNanos == best->end);
    }
    CHECK(spanprof::SampleWallNanos(*p, t) ==
          static_cast<int64_t>(static_cast<uint64_t>(t - H) + static_cast<uint64_t>(p->startWallNanos)));
  }
  CHECK(kept == expectKept);
  return 0;
}
