// `pprof.collectCpu` and `pprof.stopCpu`: a stopped run flattened into plain
// nodes and samples and handed to the pprof writer.
#include <node_buffer.h>

#include <string>
#include <vector>

#include "native_ext/loop/loop_watcher.h"
#include "native_ext/pprof/cpu_profile.h"
#include "native_ext/pprof/cpu_run_flatten.h"
#include "native_ext/pprof/name_text.h"
#include "native_ext/pprof/pprof.h"
#include "native_ext/profiling/cpu_time/cpu_time_threads.h"
#include "native_ext/profiling/export/export.h"
#include "native_ext/profiling/export/export_core.h"
#include "native_ext/profiling/profilers/engine_profiler.h"
#include "native_ext/profiling/runs/runs.h"
#include "native_ext/spans/captures/sampler_signal.h"
#include "native_ext/spans/captures/span_captures_binding.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/util/script_values.h"

namespace spanprof::pprof {
namespace {

struct ExportRequest {
  bool timestamps;
  // Tests compare the two exports of one run: the collect result then also
  // carries the object export of the same run as `object`.
  bool withObject;
  // A sample of the CPU time the process used off the JavaScript threads.
  bool nonJsThreads;
  // The calling thread's loop watcher, whose blocks are joined with the
  // samples, and its captured spans.
  const loop::LoopWatcher* loopWatcher;
  CapturedSpans captured;
};

v8::Local<v8::Value> ExportPprof(Profiler* p, const v8::CpuProfile* profile,
                                 const RunSwitch* runSwitch, void* data) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  const auto* request = static_cast<const ExportRequest*>(data);
  NameText text(isolate);
  std::vector<CpuNode> nodes;
  std::vector<CpuSample> samples;
  FlattenRun(p, profile, *request->loopWatcher, request->captured, &text, &nodes, &samples);

  CpuProfileOptions options;
  options.startWallNanos = p->startWallNanos;
  // What each sample stands for is the interval the engine sampled at,
  // which differs from the profiler's own when that is zero or below.
  options.periodNanos = static_cast<int64_t>(EngineSamplingIntervalMicroseconds(*p)) * 1000;
  options.timestamps = request->timestamps;
  options.cpuTime = cpu_time::ThreadKeepsCpuTime(sampler_signal::ThreadKey());
  if (options.cpuTime && request->nonJsThreads) AddNonJsThreadsSample(*p, &nodes, &samples);
  const std::vector<uint8_t> bytes =
      WriteCpuProfile(nodes.data(), nodes.size(), samples.data(), samples.size(), options);

  v8::Local<v8::Object> buffer;
  if (bytes.empty() || !node::Buffer::Copy(isolate, reinterpret_cast<const char*>(bytes.data()), bytes.size())
           .ToLocal(&buffer)) {
    return {};
  }
  if (runSwitch == nullptr) return buffer;

  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> result = v8::Object::New(isolate);
  DefineData(context, result, InternalizedKey(isolate, "profile"), buffer);
  if (request->withObject) {
    v8::Local<v8::Object> object = v8::Object::New(isolate);
    ExportStacktraces(p, profile, request->captured, object);
    DefineData(context, result, InternalizedKey(isolate, "object"), object);
  }
  DefineData(context, result, InternalizedKey(isolate, "profilerStartDuration"),
             v8::Number::New(isolate, static_cast<double>(runSwitch->startDuration)));
  DefineData(context, result, InternalizedKey(isolate, "profilerStopDuration"),
             v8::Number::New(isolate, static_cast<double>(runSwitch->stopDuration)));
  DefineData(context, result, InternalizedKey(isolate, "profilerProcessingStepDuration"),
             v8::Number::New(isolate, static_cast<double>(Hrtime() - runSwitch->stoppedHrtime)));
  return result;
}

// Only `true` turns the per-sample timestamps on, only `true` adds the
// object export and only `true` the non-JS threads' sample: the wrapper in script passes checked booleans, and a direct
// call with anything else gets the defaults.
ExportRequest RequestOf(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  ThreadState* state = StateOf(info);
  return {info[1]->IsTrue(), info[2]->IsTrue(), info[3]->IsTrue(), &state->loopWatcher,
          captures::CapturedSpansOf(state->switchboard.handles)};
}

}  // namespace

NAN_METHOD(CollectCpu) {
  ExportRequest request = RequestOf(info);
  ReturnRunEnd(info, CollectRun, ExportPprof, &request);
}

NAN_METHOD(StopCpu) {
  ExportRequest request = RequestOf(info);
  ReturnRunEnd(info, StopRun, ExportPprof, &request);
}

}  // namespace spanprof::pprof
