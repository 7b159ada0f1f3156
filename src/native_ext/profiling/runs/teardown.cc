// Thread teardown of the CPU profilers: every run is stopped, every engine
// profiler disposed of and every record freed, while the isolate still
// exists.
#include <v8-profiler.h>

#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/profiling/runs/runs_title.h"
#include "native_ext/profiling/runs/runs.h"

namespace spanprof::profiling {

void TearDownProfilers(ProfilerRegistry* registry, v8::Isolate* isolate) {
  for (int32_t i = 0; i < registry->count; ++i) {
    Profiler* p = registry->profilers[i];
    if (p->cpuProfiler != nullptr) {
      if (p->running) {
        // Only the title of the current run index is recording between
        // calls; the other is stopped as well in case a call was cut short.
        for (int32_t runIndex = 0; runIndex < 2; ++runIndex) {
          char title[kRunTitleBufferSize];
          FormatRunTitle(p->name, runIndex, title);
          v8::Local<v8::String> name;
          if (!v8::String::NewFromUtf8(isolate, title).ToLocal(&name)) continue;
          if (v8::CpuProfile* profile = p->cpuProfiler->StopProfiling(name)) profile->Delete();
        }
      }
      p->cpuProfiler->Dispose();
      p->cpuProfiler = nullptr;
    }
    p->running = false;
    ReleaseStorage(p);
    p->traceIdFilters.Release();
    delete p;
  }
  RegistryRelease(registry);
}

}  // namespace spanprof::profiling
