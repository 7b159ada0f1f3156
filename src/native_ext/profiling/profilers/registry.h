// Every profiler a thread created, in creation order, and the ids handed
// out. Each thread has its own: ids name profilers of the calling thread
// only.
#ifndef SPANPROF_PROFILING_REGISTRY_H_
#define SPANPROF_PROFILING_REGISTRY_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/profiling/profilers/profiler.h"

namespace spanprof {

struct ProfilerRegistry {
  Profiler** profilers = nullptr;  // owned array; the records are freed at thread teardown
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t nextId = 0;
  ContextIdTable* contextIds = nullptr;  // given to every profiler created
};

// Appends a record, growing the array to floor(3 * (count + 1) / 2) entries
// when full. False, with nothing changed, when the array cannot grow.
bool RegistryAppend(ProfilerRegistry* registry, Profiler* profiler);

// Frees the array of entries (the records must be gone already).
void RegistryRelease(ProfilerRegistry* registry);

// Takes the last entry off again (undo of a failed creation).
void RegistryRemoveLast(ProfilerRegistry* registry);

// First profiler whose name has exactly these bytes, or nullptr.
Profiler* FindProfilerByName(const ProfilerRegistry& registry, const char* name, size_t length);

// First profiler with this id, or nullptr.
Profiler* FindProfilerById(const ProfilerRegistry& registry, int32_t id);

// How many profilers have a run going.
int32_t CountRunningProfilers(const ProfilerRegistry& registry);

inline bool AnyProfilerRunning(const ProfilerRegistry& registry) {
  for (int32_t i = 0; i < registry.count; ++i) {
    if (registry.profilers[i]->running) return true;
  }
  return false;
}

}  // namespace spanprof

namespace spanprof::profiling {

// Called by the module initialiser before it builds the profiling object;
// ids restart at 0 only while no profiler exists.
void ResetNextProfilerId(ProfilerRegistry* registry);

}  // namespace spanprof::profiling

#endif  // SPANPROF_PROFILING_REGISTRY_H_
