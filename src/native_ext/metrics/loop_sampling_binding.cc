// The loop handles of a thread's metrics, on that thread's own event loop.
#include <uv.h>

#include "native_ext/metrics/event_loop_lag.h"
#include "native_ext/metrics/idle_time.h"
#include "native_ext/metrics/sampling.h"

namespace spanprof::metrics {
namespace {

MetricsState* StateOf(void* handleData) { return static_cast<MetricsState*>(handleData); }

void LagPrepareCallback(uv_prepare_t* handle) {
  MetricsState* s = StateOf(handle->data);
  int64_t now = static_cast<int64_t>(uv_hrtime());
  AddSample(&s->values.eventLoopLag, LagClockPrepare(&s->loopSampler.clock, now));
  BeforePoll(s->loop);
}

void LagCheckCallback(uv_check_t* handle) {
  MetricsState* s = StateOf(handle->data);
  int64_t now = static_cast<int64_t>(uv_hrtime());
  LagClockCheck(&s->loopSampler.clock, now, IdleTimeAtCheck(s->loop));
}

// Runs the caller's callback once both handles are closed; the state may
// be freed by it, so nothing touches the state afterwards.
void OnHandleClosed(uv_handle_t* handle) {
  MetricsState* s = StateOf(handle->data);
  if (--s->openHandles > 0) return;
  s->closed(s->closedData);
}

}  // namespace

void StartLoopSampling(MetricsState* s) {
  uv_loop_t* loop = s->loop;
  // Without idle-time accounting the loop reports no idle time and a waiting
  // loop would count its whole wait as lag. Node turns it on for its loops
  // at start-up; turning it on again is harmless and covers hosts that don't.
  uv_loop_configure(loop, UV_METRICS_IDLE_TIME);
  KeepIdleTimeWhole(loop);

  LoopSampler& sampler = s->loopSampler;
  LagClockStart(&sampler.clock, static_cast<int64_t>(uv_hrtime()), uv_metrics_idle_time(loop));

  uv_prepare_init(loop, &sampler.prepareHandle);
  sampler.prepareHandle.data = s;
  uv_unref(reinterpret_cast<uv_handle_t*>(&sampler.prepareHandle));
  uv_check_init(loop, &sampler.checkHandle);
  sampler.checkHandle.data = s;
  uv_unref(reinterpret_cast<uv_handle_t*>(&sampler.checkHandle));
  uv_check_start(&sampler.checkHandle, LagCheckCallback);
  uv_prepare_start(&sampler.prepareHandle, LagPrepareCallback);
}

bool StopSampling(MetricsState* s, void (*closed)(void* data), void* data) {
  if (!s->started) return false;
  StopGcSampling(s);
  s->started = false;
  s->openHandles = 2;
  s->closed = closed;
  s->closedData = data;
  LoopSampler& sampler = s->loopSampler;
  uv_close(reinterpret_cast<uv_handle_t*>(&sampler.prepareHandle), OnHandleClosed);
  uv_close(reinterpret_cast<uv_handle_t*>(&sampler.checkHandle), OnHandleClosed);
  return true;
}

}  // namespace spanprof::metrics
