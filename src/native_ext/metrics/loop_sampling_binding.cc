// Two unreferenced handles on the default loop time every iteration: the
// prepare handle runs just before the poll for I/O, the check handle right
// after it.
#include <uv.h>

#include "native_ext/metrics/event_loop_lag.h"
#include "native_ext/metrics/sampling.h"

namespace spanprof::metrics {
namespace {

struct EventLoopLagSampler {
  LagClock clock;
  uv_prepare_t prepareHandle;
  uv_check_t checkHandle;
};

// Lives, with its handles, until the process ends; the handles are never
// stopped or closed.
EventLoopLagSampler lagSampler;

void LagPrepareCallback(uv_prepare_t* /*handle*/) {
  int64_t now = static_cast<int64_t>(uv_hrtime());
  AddSample(&processMetrics.eventLoopLag, LagClockPrepare(&lagSampler.clock, now));
}

void LagCheckCallback(uv_check_t* /*handle*/) {
  int64_t now = static_cast<int64_t>(uv_hrtime());
  LagClockCheck(&lagSampler.clock, now, uv_metrics_idle_time(uv_default_loop()));
}

}  // namespace

void StartLoopSampling() {
  uv_loop_t* loop = uv_default_loop();
  // Without idle-time accounting the loop reports no idle time and a waiting
  // loop would count its whole wait as lag. Node turns it on for the main loop
  // at start-up; turning it on again is harmless and covers hosts that don't.
  uv_loop_configure(loop, UV_METRICS_IDLE_TIME);

  LagClockStart(&lagSampler.clock, static_cast<int64_t>(uv_hrtime()),
                uv_metrics_idle_time(loop));

  uv_prepare_init(loop, &lagSampler.prepareHandle);
  uv_unref(reinterpret_cast<uv_handle_t*>(&lagSampler.prepareHandle));
  uv_check_init(loop, &lagSampler.checkHandle);
  uv_unref(reinterpret_cast<uv_handle_t*>(&lagSampler.checkHandle));
  uv_check_start(&lagSampler.checkHandle, LagCheckCallback);
  uv_prepare_start(&lagSampler.prepareHandle, LagPrepareCallback);
}

}  // namespace spanprof::metrics
