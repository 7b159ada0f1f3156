// Registration of the add-on with the host and its export objects.
#include <nan.h>
#include <node.h>

#include "native_ext/heap/heap_profiling.h"
#include "native_ext/main_thread.h"
#include "native_ext/metrics/metrics.h"
#include "native_ext/profiling/frames/frames.h"
#include "native_ext/pprof/pprof.h"
#include "native_ext/profiling/export/export_samples.h"
#include "native_ext/profiling/profiling.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/profiling/contexts/tracing.h"
#include "native_ext/teardown.h"
#include "native_ext/util/load_time.h"

namespace spanprof {
namespace {

void SetFunction(v8::Local<v8::Object> target, const char* name,
                 v8::Local<v8::FunctionTemplate> tmpl) {
  Nan::Set(target, Nan::New(name).ToLocalChecked(), Nan::GetFunction(tmpl).ToLocalChecked());
}

void SetFunction(v8::Local<v8::Object> target, const char* name,
                 Nan::FunctionCallback handler) {
  SetFunction(target, name, Nan::New<v8::FunctionTemplate>(handler));
}

// For the functions on the hot path: the engine calls them directly.
void SetFunction(v8::Local<v8::Object> target, const char* name,
                 v8::FunctionCallback handler) {
  SetFunction(target, name, v8::FunctionTemplate::New(v8::Isolate::GetCurrent(), handler));
}

v8::Local<v8::Object> MakeMetricsObject() {
  v8::Local<v8::Object> obj = Nan::New<v8::Object>();
  SetFunction(obj, "start", metrics::Start);
  SetFunction(obj, "collect", metrics::Collect);
  SetFunction(obj, "reset", metrics::Reset);
  return obj;
}

v8::Local<v8::Object> MakeProfilingObject() {
  v8::Local<v8::Object> obj = Nan::New<v8::Object>();
  SetFunction(obj, "getOrCreateCpuProfiler", profiling::GetOrCreateCpuProfiler);
  SetFunction(obj, "startCpuProfiler", profiling::StartCpuProfiler);
  SetFunction(obj, "addTraceIdFilter", profiling::AddTraceIdFilter);
  SetFunction(obj, "removeTraceIdFilter", profiling::RemoveTraceIdFilter);
  SetFunction(obj, "start", profiling::Start);
  SetFunction(obj, "stop", profiling::Stop);
  SetFunction(obj, "collect", profiling::Collect);
  SetFunction(obj, "enterContext", profiling::EnterContext);
  SetFunction(obj, "exitContext", profiling::ExitContext);
  SetFunction(obj, "startMemoryProfiling", heap::StartMemoryProfiling);
  SetFunction(obj, "collectHeapProfile", heap::CollectHeapProfile);
  SetFunction(obj, "stopMemoryProfiling", heap::StopMemoryProfiling);
  return obj;
}

v8::Local<v8::Object> MakeFramesObject() {
  v8::Local<v8::Object> obj = Nan::New<v8::Object>();
  SetFunction(obj, "follow", frames::Follow);
  SetFunction(obj, "unfollow", frames::Unfollow);
  SetFunction(obj, "enter", frames::Enter);
  SetFunction(obj, "resume", frames::Resume);
  SetFunction(obj, "rejoin", frames::Rejoin);
  SetFunction(obj, "current", frames::Current);
  SetFunction(obj, "jobBegan", frames::JobBegan);
  SetFunction(obj, "callbackBegan", frames::CallbackBegan);
  SetFunction(obj, "callbackEnded", frames::CallbackEnded);
  SetFunction(obj, "currentStore", frames::CurrentStore);
  return obj;
}

v8::Local<v8::Object> MakeTracingObject() {
  v8::Local<v8::Object> obj = Nan::New<v8::Object>();
  SetFunction(obj, "switchContext", profiling::SwitchContext);
  SetFunction(obj, "runningCpuProfilers", profiling::RunningCpuProfilers);
  return obj;
}

v8::Local<v8::Object> MakePprofObject() {
  v8::Local<v8::Object> obj = Nan::New<v8::Object>();
  SetFunction(obj, "collectCpu", pprof::CollectCpu);
  SetFunction(obj, "stopCpu", pprof::StopCpu);
  SetFunction(obj, "collectHeap", pprof::CollectHeap);
  return obj;
}

void InitModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> /*module*/,
                void* /*priv*/) {
  Nan::HandleScope scope;
  // Refused before anything is built or registered, so that a worker leaves
  // nothing behind and the main thread can still load the add-on later.
  if (!IsHostMainThread(v8::Isolate::GetCurrent())) {
    Nan::ThrowError(kNotMainThreadMessage);
    return;
  }
  Nan::Set(exports, Nan::New("metrics").ToLocalChecked(), MakeMetricsObject());
  profiling::ResetNextProfilerId();
  Nan::Set(exports, Nan::New("profiling").ToLocalChecked(), MakeProfilingObject());
  Nan::Set(exports, Nan::New("tracing").ToLocalChecked(), MakeTracingObject());
  Nan::Set(exports, Nan::New("frames").ToLocalChecked(), MakeFramesObject());
  PrepareSampleBuilder(v8::Isolate::GetCurrent());
  Nan::Set(exports, Nan::New("pprof").ToLocalChecked(), MakePprofObject());
  RegisterTeardown(v8::Isolate::GetCurrent());
}

// The record the host keeps for this module: built against the running
// headers' add-on interface version, and not context-aware.
node::node_module moduleRecord = {
    NODE_MODULE_VERSION,
    0,
    nullptr,
    __FILE__,
    reinterpret_cast<node::addon_register_func>(InitModule),
    nullptr,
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
// is initialised through this exported entry point instead, so it too gets
// the initialiser and its main-thread check.
extern "C" NODE_MODULE_EXPORT void NODE_MODULE_INITIALIZER(v8::Local<v8::Object> exports,
                                                           v8::Local<v8::Value> module,
                                                           v8::Local<v8::Context> /*context*/) {
  spanprof::InitModule(exports, module, nullptr);
}
