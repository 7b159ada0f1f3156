// A capture written as a pprof Profile, so that one run or heap collection
// feeds both formats. A CPU capture gives the profile the CPU writer makes
// of the same run with samples of equal stack and span merged (labels
// trace_id/span_id as the run stored them, loop_block_ms); a heap capture
// gives the new samples as space/bytes, as the heap writer does. Frames in
// `mapped` are written with their mapped file, name, line and column.
#ifndef SPANPROF_OTLP_CAPTURE_PPROF_H_
#define SPANPROF_OTLP_CAPTURE_PPROF_H_

#include <cstdint>
#include <vector>

#include "native_ext/otlp/capture.h"

namespace spanprof::otlp {

// The encoded Profile message, empty when memory ran out.
std::vector<uint8_t> WriteCapturePprof(const Capture& capture,
                                       const std::vector<MappedFrame>& mapped);

}  // namespace spanprof::otlp

#endif  // SPANPROF_OTLP_CAPTURE_PPROF_H_
