// Process-wide metrics state and the hooks that feed it: event-loop handles
// and engine garbage-collection callbacks.
#ifndef SPANPROF_METRICS_SAMPLING_H_
#define SPANPROF_METRICS_SAMPLING_H_

#include "native_ext/metrics/stats.h"

namespace spanprof::metrics {

// Written by the hooks and by reset, read by collect; main thread only.
extern RuntimeMetrics processMetrics;

// Each is called once per process, from metrics.start.
void StartLoopSampling();
void StartGcSampling();

}  // namespace spanprof::metrics

#endif  // SPANPROF_METRICS_SAMPLING_H_
