// The metrics of one thread and the hooks that feed them: two handles on
// the thread's own event loop and the garbage-collection callbacks of its
// own isolate.
#ifndef SPANPROF_METRICS_SAMPLING_H_
#define SPANPROF_METRICS_SAMPLING_H_

#include <uv.h>
#include <v8.h>

#include "native_ext/metrics/event_loop_lag.h"
#include "native_ext/metrics/gc_sampler.h"
#include "native_ext/metrics/stats.h"

namespace spanprof::metrics {

// The prepare handle runs just before the poll for I/O, the check handle
// right after it. Both are unreferenced: they never keep a loop alive.
struct LoopSampler {
  LagClock clock{};
  uv_prepare_t prepareHandle{};
  uv_check_t checkHandle{};
};

struct MetricsState {
  // Written by the hooks and by reset, read by collect; all on the thread
  // that owns the loop and the isolate.
  RuntimeMetrics values = MakeRuntimeMetrics();
  bool started = false;
  uv_loop_t* loop = nullptr;
  v8::Isolate* isolate = nullptr;
  LoopSampler loopSampler;
  GcSampler gcSampler{};
  // While the handles close at teardown.
  int openHandles = 0;
  void (*closed)(void* data) = nullptr;
  void* closedData = nullptr;
};

// Each is called once per thread, from metrics.start.
void StartLoopSampling(MetricsState* state);
void StartGcSampling(MetricsState* state);
void StopGcSampling(MetricsState* state);

// Teardown of the thread: the GC callbacks are removed at once; the loop
// handles, if they were started, are closed, and `closed(data)` runs once
// both have been (from the loop). False when there was nothing to close:
// then `closed` is not called.
bool StopSampling(MetricsState* state, void (*closed)(void* data), void* data);

}  // namespace spanprof::metrics

#endif  // SPANPROF_METRICS_SAMPLING_H_
