// A CPU run, as the pprof writer takes it, copied into a capture: value
// types samples/count, wall/nanoseconds (the sampling interval per sample)
// and, with `cpuTime`, cpu/nanoseconds (the thread CPU time each sample
// stands for), each a Profile of its own; each distinct frame once, the
// root left out of every stack, and each sample's span as a link (none when
// its ids are not usable hex).
#ifndef SPANPROF_OTLP_CPU_CAPTURE_H_
#define SPANPROF_OTLP_CPU_CAPTURE_H_

#include <memory>
#include <vector>

#include "native_ext/otlp/capture.h"
#include "native_ext/pprof/cpu_profile.h"

namespace spanprof::otlp {

// The names are copied, so the capture outlives the engine's profile. The
// duration runs from the start to the latest sample plus one period.
std::unique_ptr<Capture> CaptureCpuRun(const std::vector<pprof::CpuNode>& nodes,
                                       const std::vector<pprof::CpuSample>& samples,
                                       int64_t startWallNanos, int64_t periodNanos,
                                       bool cpuTime);

}  // namespace spanprof::otlp

#endif  // SPANPROF_OTLP_CPU_CAPTURE_H_
