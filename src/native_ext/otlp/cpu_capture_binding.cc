// `otlp.captureCpu`: a stopped run, flattened as the pprof writer takes it,
// copied into a capture whose samples link to their spans.
#include "native_ext/otlp/capture_result_binding.h"
#include "native_ext/otlp/cpu_capture.h"
#include "native_ext/otlp/otlp.h"
#include "native_ext/pprof/cpu_run_flatten.h"
#include "native_ext/profiling/cpu_time/cpu_time_threads.h"
#include "native_ext/profiling/profilers/engine_profiler.h"
#include "native_ext/profiling/runs/runs.h"
#include "native_ext/spans/captures/sampler_signal.h"
#include "native_ext/spans/captures/span_captures_binding.h"
#include "native_ext/state/thread_state.h"

namespace spanprof::otlp {
namespace {

struct CaptureRequest {
  bool withFrames;
  bool nonJsThreads;  // a sample of the CPU time used off the JavaScript threads
  ThreadState* state;
  CapturedSpans captured;  // the spans the sampler's signal captured
};

v8::Local<v8::Value> ExportCapture(Profiler* p, const v8::CpuProfile* profile,
                                   const RunSwitch* runSwitch, void* data) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  const auto* request = static_cast<const CaptureRequest*>(data);
  pprof::NameText text(isolate);
  std::vector<pprof::CpuNode> nodes;
  std::vector<pprof::CpuSample> samples;
  pprof::FlattenRun(p, profile, request->state->loopWatcher, request->captured, &text, &nodes,
                    &samples);
  // What each sample stands for is the interval the engine sampled at.
  const int64_t period = static_cast<int64_t>(EngineSamplingIntervalMicroseconds(*p)) * 1000;
  const bool cpuTime = cpu_time::ThreadKeepsCpuTime(sampler_signal::ThreadKey());
  if (cpuTime && request->nonJsThreads) pprof::AddNonJsThreadsSample(*p, &nodes, &samples);
  std::unique_ptr<Capture> capture =
      CaptureCpuRun(nodes, samples, p->startWallNanos, period, cpuTime);
  v8::Local<v8::Object> result =
      CaptureResult(isolate, request->state, std::move(capture), request->withFrames);
  if (runSwitch != nullptr) {
    AddRunDurations(isolate, result, runSwitch->startDuration, runSwitch->stopDuration);
  }
  return result;
}

}  // namespace

NAN_METHOD(CaptureCpu) {
  ThreadState* state = StateOf(info);
  CaptureRequest request{info[2]->IsTrue(), info[3]->IsTrue(), state,
                         captures::CapturedSpansOf(state->switchboard.handles)};
  ReturnRunEnd(info, info[1]->IsTrue() ? StopRun : CollectRun, ExportCapture, &request);
}

}  // namespace spanprof::otlp
