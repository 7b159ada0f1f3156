// One span being active on one context object, from a start to an end time.
#ifndef SPANPROF_PROFILING_SPAN_ACTIVATION_H_
#define SPANPROF_PROFILING_SPAN_ACTIVATION_H_

#include <cstdint>

namespace spanprof {

constexpr int kTraceIdLength = 32;
constexpr int kSpanIdLength = 16;

struct SpanActivation {
  char traceIdHex[kTraceIdLength];  // UTF-8 text as given, no terminator
  char spanIdHex[kSpanIdLength];    // UTF-8 text as given, no terminator
  int64_t startNanos;               // uv_hrtime at enter
  int64_t endNanos;                 // uv_hrtime at exit; valid once closed
};

static_assert(sizeof(SpanActivation) == 64, "activations are copied as 64 bytes");

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_SPAN_ACTIVATION_H_
