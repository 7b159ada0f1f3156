// Creation of a profiler and `profiling.getOrCreateCpuProfiler`.
#include <cstring>
#include <new>

#include "native_ext/profiling/profilers/options.h"
#include "native_ext/profiling/profiling.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/spans/switchboard.h"
#include "native_ext/state/thread_state.h"

namespace spanprof {
// The record joins the registry before its name and options are filled in. The append is the last
// step that can fail, so no later error has to take the entry off again.
Profiler* CreateProfiler(ProfilerRegistry* registry, const ProfilerOptions& options) {
  Profiler* profiler = new (std::nothrow) Profiler();
  if (profiler == nullptr) return nullptr;

  profiler->id = registry->nextId;
  profiler->contextIds = registry->contextIds;
  // The id is consumed from here on, also when a later step fails.
  registry->nextId = static_cast<int32_t>(static_cast<uint32_t>(registry->nextId) + 1u);
  // A failed append leaves the registry's array unchanged, so nothing there points at the record
  // when it is deleted.
  if (!RegistryAppend(registry, profiler)) {
    delete profiler;
    return nullptr;
  }

  std::memcpy(profiler->name, options.name, options.nameLength);
  // Parsing admits at most 63 bytes, so the NUL lands at index 63 at the latest, the last byte of
  // the array.
  profiler->name[options.nameLength] = '\0';
  profiler->nameLength = options.nameLength;
  // The new record has no engine profiler yet, so the interval is only stored here; PrepareRun
  // passes it on when it makes one.
  ApplyProfilerOptions(profiler, options);
  return profiler;
}

Profiler* FindOrCreateProfiler(ProfilerRegistry* registry, const ProfilerOptions& options,
                               bool* found) {
  Profiler* profiler = FindProfilerByName(*registry, options.name, options.nameLength);
  *found = profiler != nullptr;
  return *found ? profiler : CreateProfiler(registry, options);
}

}  // namespace spanprof

namespace spanprof::profiling {

NAN_METHOD(GetOrCreateCpuProfiler) {
  ProfilerOptions options;
  if (!ParseProfilerOptions(info, &options)) return;

  bool found = false;
  // A name already registered gives back its existing profiler, and so the same id.
  Profiler* profiler = FindOrCreateProfiler(&StateOf(info)->registry, options, &found);
  if (profiler == nullptr) {
    Nan::ThrowError("GetOrCreateCpuProfiler: unable to allocate profiler.");
    return;
  }
  if (found) {
    ApplyProfilerOptions(profiler, options);
    // A running profiler keeps what it has recorded so far.
    if (!profiler->running) ResetProfilerStorage(&StateOf(info)->switchboard, profiler);
  }
  info.GetReturnValue().Set(profiler->id);
}

}  // namespace spanprof::profiling
