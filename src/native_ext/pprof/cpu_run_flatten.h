// A stopped CPU run as the writers take it: the engine's call tree as plain
// nodes and the samples the run kept, each with its span's stored ids and
// the loop block it ran in. Shared by the pprof and OTLP writers.
#ifndef SPANPROF_PPROF_CPU_RUN_FLATTEN_H_
#define SPANPROF_PPROF_CPU_RUN_FLATTEN_H_

#include <v8-profiler.h>

#include <vector>

#include "native_ext/loop/loop_watcher.h"
#include "native_ext/pprof/cpu_profile.h"
#include "native_ext/pprof/name_text.h"
#include "native_ext/profiling/export/export.h"
#include "native_ext/profiling/profilers/profiler.h"

namespace spanprof::pprof {

// Fills `nodes` (the root first) and `samples` (in the engine's order),
// joined with the loop watcher's blocks and the spans captured per sample.
// A run in the engine's caller-line mode (the profiler's lineNumbers) gets
// a tree of frames on the lines they were executing (frame_lines.h).
// Names are the engine's own bytes, or converted into `text` where they are
// not valid UTF-8; both stay valid until the profile is deleted. The span
// ids point into the profiler's storage, valid until the run's storage is
// reset.
void FlattenRun(Profiler* p, const v8::CpuProfile* profile, const loop::LoopWatcher& loopWatcher,
                const CapturedSpans& captured, NameText* text, std::vector<CpuNode>* nodes,
                std::vector<CpuSample>* samples);

// The frame of the CPU time the process used outside the JavaScript
// threads' runs.
constexpr char kNonJsThreadsFrame[] = "(non-JS threads)";

// Adds one sample under a frame of that name, child of the root, holding
// the CPU time the process used outside the JavaScript threads' runs over
// the profiler's run (count and wall 0), stamped at the last sample. Does
// nothing where that time is unknown.
void AddNonJsThreadsSample(const Profiler& p, std::vector<CpuNode>* nodes,
                           std::vector<CpuSample>* samples);

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_CPU_RUN_FLATTEN_H_
