// `profiling.start`, `startCpuProfiler`, `stop` and `collect`.
#include "native_ext/profiling/runs/runs.h"

#include <nan.h>
#include <uv.h>
#include <v8-profiler.h>

#include "native_ext/profiling/cpu_time/cpu_time_threads.h"
#include "native_ext/profiling/profilers/engine_profiler.h"
#include "native_ext/profiling/export/export.h"
#include "native_ext/profiling/profilers/options.h"
#include "native_ext/profiling/profiling.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/profiling/runs/runs_title.h"
#include "native_ext/spans/captures/sampler_signal.h"
#include "native_ext/spans/captures/span_captures_binding.h"
#include "native_ext/spans/switchboard.h"
#include "native_ext/state/thread_state.h"
#include "native_ext/util/script_values.h"
#include "native_ext/util/wall_clock.h"

namespace spanprof {
namespace {

v8::Local<v8::String> RunTitle(v8::Isolate* isolate, const Profiler& p, int32_t runIndex) {
  char title[kRunTitleBufferSize];
  FormatRunTitle(p.name, runIndex, title);
  return v8::String::NewFromUtf8(isolate, title, v8::NewStringType::kNormal).ToLocalChecked();
}

void StartEngineRun(v8::Isolate* isolate, Profiler* p, int32_t runIndex) {
  // The returned status is not examined: a refused start shows up as no
  // profile at the matching stop.
  const v8::CpuProfilingMode mode =
      p->lineNumbers ? v8::kCallerLineNumbers : v8::kLeafNodeLineNumbers;
  p->cpuProfiler->StartProfiling(RunTitle(isolate, *p, runIndex), mode, true,
                                 kMaxSamplesPerRun);
  // The engine puts its own handler of the sampler's signal back whenever
  // its sampling starts anew; ours goes in front of it again, for the CPU
  // time of this run's samples.
  if (cpu_time::BeginRunCpuTime(sampler_signal::ThreadKey())) sampler_signal::Chain();
}

// `data` is the captured spans of the calling thread.
v8::Local<v8::Value> ExportObject(Profiler* p, const v8::CpuProfile* profile,
                                  const RunSwitch* runSwitch, void* data) {
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> result = v8::Object::New(isolate);
  ExportStacktraces(p, profile, *static_cast<const CapturedSpans*>(data), result);
  if (runSwitch != nullptr) {
    const int64_t done = Hrtime();
    DefineData(context, result, InternalizedKey(isolate, "profilerStartDuration"),
               v8::Number::New(isolate, static_cast<double>(runSwitch->startDuration)));
    DefineData(context, result, InternalizedKey(isolate, "profilerStopDuration"),
               v8::Number::New(isolate, static_cast<double>(runSwitch->stopDuration)));
    DefineData(context, result, InternalizedKey(isolate, "profilerProcessingStepDuration"),
               v8::Number::New(isolate, static_cast<double>(done - runSwitch->stoppedHrtime)));
  }
  return result;
}

// A missing id converts to 0. An id whose conversion throws (a Symbol, a
// throwing valueOf) finds no profiler: acting on profiler 0 while the
// caller's exception is pending would stop or collect a run whose result
// nobody receives.
Profiler* ProfilerOfArgument(const Nan::FunctionCallbackInfo<v8::Value>& info) {
  const Nan::Maybe<int32_t> id = Nan::To<int32_t>(info[0]);
  return id.IsJust() ? FindProfilerById(StateOf(info)->registry, id.FromJust()) : nullptr;
}

}  // namespace

int64_t Hrtime() { return static_cast<int64_t>(uv_hrtime()); }

void ReturnRunEnd(const Nan::FunctionCallbackInfo<v8::Value>& info, RunEnd end,
                  RunExport exporter, void* data) {
  info.GetReturnValue().SetNull();
  Profiler* p = ProfilerOfArgument(info);
  if (p == nullptr || !p->running) return;
  v8::Local<v8::Value> result = end(p, info.GetIsolate(), &StateOf(info)->switchboard, exporter, data);
  if (!result.IsEmpty()) info.GetReturnValue().Set(result);
}


bool BeginRun(Profiler* p, v8::Isolate* isolate) {
  if (!PrepareRun(p, isolate)) return false;
  p->startHrtime = Hrtime();
  p->startWallNanos = WallClockNanos();
  StartEngineRun(isolate, p, p->runIndex);
  cpu_time::JsRunBegins(sampler_signal::ThreadKey());
  p->runCpuStart = cpu_time::MarkCpu(sampler_signal::ThreadKey());
  p->runLineNumbers = p->lineNumbers;
  p->startedHrtime = Hrtime();
  p->running = true;
  return true;
}

v8::Local<v8::Value> StopRun(Profiler* p, v8::Isolate* isolate, Switchboard* board,
                             RunExport exporter, void* data) {
  v8::EscapableHandleScope scope(isolate);
  p->running = false;
  v8::CpuProfile* profile = p->cpuProfiler->StopProfiling(RunTitle(isolate, *p, p->runIndex));
  p->runCpuEnd = cpu_time::MarkCpu(sampler_signal::ThreadKey());
  cpu_time::JsRunEnds(sampler_signal::ThreadKey());
  if (profile == nullptr) {
    EndProfilerRuns(board, p);
    return {};
  }
  v8::Local<v8::Value> result;
  {
    StorageReadScope reading(p);
    result = exporter(p, profile, nullptr, data);
  }
  ResetProfilerStorage(board, p);
  profile->Delete();
  EndProfilerRuns(board, p);
  return result.IsEmpty() ? result : scope.Escape(result);
}

v8::Local<v8::Value> CollectRun(Profiler* p, v8::Isolate* isolate, Switchboard* board,
                                RunExport exporter, void* data) {
  v8::EscapableHandleScope scope(isolate);
  const int32_t current = p->runIndex;
  p->runIndex = (p->runIndex + 1) % 2;

  // The next run starts before the current one stops, so that one of them
  // is recording at every moment. Its anchors are stored only after the
  // export, which still needs the current run's.
  const int64_t c = Hrtime();
  const int64_t w = WallClockNanos();
  const bool lineNumbers = p->lineNumbers;
  StartEngineRun(isolate, p, p->runIndex);
  // One mark ends this run's period and starts the next one's, so that
  // consecutive periods cover the time once.
  p->runCpuEnd = cpu_time::MarkCpu(sampler_signal::ThreadKey());
  const int64_t d = Hrtime();
  v8::CpuProfile* profile = p->cpuProfiler->StopProfiling(RunTitle(isolate, *p, current));
  const int64_t e = Hrtime();
  if (profile == nullptr) {
    // The next run goes on; its samples all pass the cut-off window, since
    // startedHrtime is still the earlier run's.
    p->startWallNanos = w;
    p->startHrtime = c;
    p->runLineNumbers = lineNumbers;
    p->runCpuStart = p->runCpuEnd;
    return {};
  }

  const RunSwitch runSwitch{d - c, e - d, e};
  v8::Local<v8::Value> result;
  {
    StorageReadScope reading(p);
    result = exporter(p, profile, &runSwitch, data);
  }
  ResetProfilerStorage(board, p);
  profile->Delete();

  // Samples the next run took while this call was busy are left out by the
  // cut-off window, unless they are late enough to pass it anyway.
  p->startWallNanos = w;
  p->startHrtime = c;
  p->runLineNumbers = lineNumbers;
  p->runCpuStart = p->runCpuEnd;
  p->startedHrtime = Hrtime();
  return result.IsEmpty() ? result : scope.Escape(result);
}

}  // namespace spanprof

namespace spanprof::profiling {

NAN_METHOD(Start) {
  ProfilerOptions options;
  if (!ParseProfilerOptions(info, &options)) return;

  bool found = false;
  Profiler* p = FindOrCreateProfiler(&StateOf(info)->registry, options, &found);
  if (p == nullptr) {
    Nan::ThrowError("StartProfiling: unable to allocate profiler.");
    return;
  }
  if (found) {
    if (p->running) {
      Nan::ThrowError("CpuProfiler: profiler already running.");
      return;
    }
    ApplyProfilerOptions(p, options);
    ResetProfilerStorage(&StateOf(info)->switchboard, p);
  }
  if (!BeginRun(p, info.GetIsolate())) {
    Nan::ThrowError("StartProfiling: unable to allocate profiler.");
    return;
  }
  info.GetReturnValue().Set(p->id);
}

NAN_METHOD(StartCpuProfiler) {
  Profiler* p = ProfilerOfArgument(info);
  if (p == nullptr || p->running) {
    info.GetReturnValue().Set(false);
    return;
  }
  info.GetReturnValue().Set(BeginRun(p, info.GetIsolate()));
}

NAN_METHOD(Stop) {
  CapturedSpans captured = captures::CapturedSpansOf(StateOf(info)->switchboard.handles);
  ReturnRunEnd(info, StopRun, ExportObject, &captured);
}

NAN_METHOD(Collect) {
  CapturedSpans captured = captures::CapturedSpansOf(StateOf(info)->switchboard.handles);
  ReturnRunEnd(info, CollectRun, ExportObject, &captured);
}

}  // namespace spanprof::profiling
