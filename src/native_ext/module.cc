// Registration of the add-on with the host and its export objects. The
// module is context-aware: every thread that loads it (the main thread and
// each worker) gets export objects bound to a state of its own.
#include <nan.h>
#include <node.h>

#include "native_ext/compat.h"
#include "native_ext/heap/heap_profiling.h"
#include "native_ext/loop/loop.h"
#include "native_ext/metrics/metrics.h"
#include "native_ext/otlp/otlp.h"
#include "native_ext/pprof/gzip_jobs.h"
#include "native_ext/pprof/pprof.h"
#include "native_ext/spans/captures/span_captures_binding.h"
#include "native_ext/spans/tracing.h"
#include "native_ext/profiling/export/export_samples.h"
#include "native_ext/spans/following/following.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/profiling/profiling.h"
#include "native_ext/spans/frame_reads/frame_reads_binding.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/util/load_time.h"

namespace spanprof {
namespace {

// Builds one export object; every function carries the thread's state as
// its data.
class ObjectBuilder {
 public:
  ObjectBuilder(v8::Isolate* isolate, v8::Local<v8::External> state)
      : isolate_(isolate), state_(state), object_(Nan::New<v8::Object>()) {}

  ObjectBuilder& Add(const char* name, Nan::FunctionCallback handler) {
    return Set(name, Nan::New<v8::FunctionTemplate>(handler, state_));
  }

  // For the functions on the hot path: the engine calls them directly.
  ObjectBuilder& Add(const char* name, v8::FunctionCallback handler) {
    return Set(name, v8::FunctionTemplate::New(isolate_, handler, state_));
  }

  // A function whose template needs more than a handler (a fast call).
  ObjectBuilder& Add(const char* name,
                     v8::Local<v8::FunctionTemplate> (*make)(v8::Isolate*, v8::Local<v8::Value>)) {
    return Set(name, make(isolate_, state_));
  }

  v8::Local<v8::Object> object() const { return object_; }

 private:
  ObjectBuilder& Set(const char* name, v8::Local<v8::FunctionTemplate> tmpl) {
    Nan::Set(object_, Nan::New(name).ToLocalChecked(), Nan::GetFunction(tmpl).ToLocalChecked());
    return *this;
  }

  v8::Isolate* isolate_;
  v8::Local<v8::External> state_;
  v8::Local<v8::Object> object_;
};

v8::Local<v8::Object> MakeMetricsObject(v8::Isolate* isolate, v8::Local<v8::External> state) {
  return ObjectBuilder(isolate, state).Add("start", metrics::Start)
      .Add("collect", metrics::Collect)
      .Add("reset", metrics::Reset)
      .object();
}

v8::Local<v8::Object> MakeProfilingObject(v8::Isolate* isolate, v8::Local<v8::External> state) {
  return ObjectBuilder(isolate, state).Add("getOrCreateCpuProfiler", profiling::GetOrCreateCpuProfiler)
      .Add("startCpuProfiler", profiling::StartCpuProfiler)
      .Add("addTraceIdFilter", profiling::AddTraceIdFilter)
      .Add("removeTraceIdFilter", profiling::RemoveTraceIdFilter)
      .Add("start", profiling::Start)
      .Add("stop", profiling::Stop)
      .Add("collect", profiling::Collect)
      .Add("enterContext", spans::EnterContextTemplate)
      .Add("exitContext", spans::ExitContextTemplate)
      .Add("startMemoryProfiling", heap::StartMemoryProfiling)
      .Add("collectHeapProfile", heap::CollectHeapProfile)
      .Add("stopMemoryProfiling", heap::StopMemoryProfiling)
      .object();
}

v8::Local<v8::Object> MakeFramesObject(v8::Isolate* isolate, v8::Local<v8::External> state) {
  return ObjectBuilder(isolate, state).Add("follow", following::Follow)
      .Add("unfollow", following::Unfollow)
      .Add("enter", following::Enter)
      .Add("resume", following::Resume)
      .Add("rejoin", following::Rejoin)
      .Add("current", following::Current)
      .Add("jobBegan", following::JobBegan)
      .Add("jobEnded", following::JobEnded)
      .Add("callbackBegan", following::CallbackBegan)
      .Add("callbackEnded", following::CallbackEnded)
      .Add("currentStore", following::CurrentStore)
      .object();
}

v8::Local<v8::Object> MakeTracingObject(v8::Isolate* isolate, v8::Local<v8::External> state) {
  return ObjectBuilder(isolate, state).Add("switchContext", spans::SwitchContextTemplate)
      .Add("runningCpuProfilers", spans::RunningCpuProfilers)
      .Add("spanRecorders", spans::SpanRecorderCount)
      .Add("spanHandle", spans::SpanHandle)
      .Add("contextHandle", spans::ContextHandle)
      .Add("switchSpan", spans::SwitchSpanTemplate)
      .Add("startSpanCapture", captures::Start)
      .Add("stopSpanCapture", captures::Stop)
      .Add("startFrameCapture", captures::StartFrameCapture)
      .Add("stopFrameCapture", captures::StopFrameCapture)
      .Add("readFrameSpan", frame_reads::ReadFrameSpanNow)
      .object();
}

v8::Local<v8::Object> MakeLoopObject(v8::Isolate* isolate, v8::Local<v8::External> state) {
  return ObjectBuilder(isolate, state).Add("start", loop::Start)
      .Add("stop", loop::Stop)
      .Add("collect", loop::Collect)
      .object();
}

v8::Local<v8::Object> MakePprofObject(v8::Isolate* isolate, v8::Local<v8::External> state) {
  return ObjectBuilder(isolate, state).Add("collectCpu", pprof::CollectCpu)
      .Add("stopCpu", pprof::StopCpu)
      .Add("collectHeap", pprof::CollectHeap)
      .Add("profileFrames", pprof::ProfileFrames)
      .Add("replaceFrames", pprof::ReplaceFrames)
      .Add("gzip", pprof::Gzip)
      .object();
}

v8::Local<v8::Object> MakeOtlpObject(v8::Isolate* isolate, v8::Local<v8::External> state) {
  return ObjectBuilder(isolate, state).Add("captureCpu", otlp::CaptureCpu)
      .Add("captureHeap", otlp::CaptureHeap)
      .Add("encode", otlp::Encode)
      .Add("encodeAsync", otlp::EncodeAsync)
      .Add("release", otlp::Release)
      .object();
}

void InitModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> /*module*/,
                v8::Local<v8::Context> context, void* /*priv*/) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  Nan::HandleScope scope;
  // A second load on the same thread gets the state of the first.
  ThreadState* state = ThreadStateForLoad(isolate);
  if (state == nullptr) {
    Nan::ThrowError("spanprof: unable to allocate the add-on's state for this thread");
    return;
  }
  v8::Local<v8::External> data = compat::NewExternal(isolate, state);
  Nan::Set(exports, Nan::New("metrics").ToLocalChecked(), MakeMetricsObject(isolate, data));
  profiling::ResetNextProfilerId(&state->registry);
  Nan::Set(exports, Nan::New("profiling").ToLocalChecked(), MakeProfilingObject(isolate, data));
  Nan::Set(exports, Nan::New("tracing").ToLocalChecked(), MakeTracingObject(isolate, data));
  Nan::Set(exports, Nan::New("frames").ToLocalChecked(), MakeFramesObject(isolate, data));
  PrepareSampleBuilder(isolate, &state->sampleBuilder);
  Nan::Set(exports, Nan::New("pprof").ToLocalChecked(), MakePprofObject(isolate, data));
  Nan::Set(exports, Nan::New("loop").ToLocalChecked(), MakeLoopObject(isolate, data));
  Nan::Set(exports, Nan::New("otlp").ToLocalChecked(), MakeOtlpObject(isolate, data));
}

// The record the host keeps for this module: built against the running
// headers' add-on interface version, and context-aware.
node::node_module moduleRecord = {
    NODE_MODULE_VERSION,
    0,
    nullptr,
    __FILE__,
    nullptr,
    InitModule,
    "metrics",
    nullptr,
    nullptr,
};

SPANPROF_AT_LOAD(SPANPROF_LOAD_ORDER_MODULE, RegisterModule) {
  node_module_register(&moduleRecord);
}

}  // namespace
}  // namespace spanprof

// The host runs the library's load-time registration once per process, when
// it first maps the file. Any later load of the same file (a worker after the
// main thread, or the main thread after a worker) finds no fresh record and
// is initialised through this exported entry point instead.
extern "C" NODE_MODULE_EXPORT void NODE_MODULE_INITIALIZER(v8::Local<v8::Object> exports,
                                                           v8::Local<v8::Value> module,
                                                           v8::Local<v8::Context> context) {
  spanprof::InitModule(exports, module, context, nullptr);
}
