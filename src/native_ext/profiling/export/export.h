// Turns the finished engine profile of a run into script data: the kept
// samples with wall-clock timestamps, stacks of frames and, when a span
// activation covered them, its span and trace ids as bytes. Which samples
// are kept and how they are tagged is decided by export_core.
#ifndef SPANPROF_PROFILING_EXPORT_H_
#define SPANPROF_PROFILING_EXPORT_H_

#include <v8-profiler.h>
#include <v8.h>

#include <cstddef>
#include <memory>

#include "native_ext/profiling/export/export_core.h"
#include "native_ext/profiling/profilers/profiler.h"

namespace spanprof {

// Where an export finds the span each sample was captured in, for a
// profiler whose samples take their span from a per-sample capture: given
// the samples' times, one activation or nullptr for each, or null when
// there are no captures. An empty source has none.
struct CapturedSpans {
  std::unique_ptr<const SpanActivation*[]> (*spansAt)(const void* source, const Profiler& profiler,
                                                      const int64_t* times, size_t count) = nullptr;
  const void* source = nullptr;
};

// The samples of `profile` that the run's acceptance rules keep, in the
// engine's order, each with its covering activation; `*kept` is left empty
// when there are none or the scratch memory cannot be had.
size_t SelectProfileSamples(Profiler* profiler, const v8::CpuProfile* profile,
                            const CapturedSpans& captured,
                            std::unique_ptr<AcceptedSample[]>* kept);

// Sets `stacktraces` and `startTimeNanos` on `result`. Neither deletes the
// profile nor resets the profiler's storage; the caller does both after.
// Every property is defined as an own data property, so no setter script
// put on a prototype runs while the run's storage is being read.
void ExportStacktraces(Profiler* profiler, const v8::CpuProfile* profile,
                       const CapturedSpans& captured, v8::Local<v8::Object> result);

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_EXPORT_H_
