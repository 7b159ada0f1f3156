/*
 * Keeps a growable array of profiler pointers in creation order and searches it linearly by name
 * or id. Entries are appended and removed at the end only. Releasing the array frees the pointers'
 * storage, not the profilers they point to.
 */
#include "native_ext/profiling/profilers/registry.h"

#include <cstdlib>
#include <cstring>


namespace spanprof {
void RegistryRelease(ProfilerRegistry* r) {
  std::free(r->profilers);
  r->profilers = nullptr;
  r->count = r->capacity = 0;
}

bool RegistryAppend(ProfilerRegistry* r, Profiler* profiler) {
  if (r->count == r->capacity) {
    // Full arrays grow from 0 to 1, 3, 6 and then 10 entries; the 64-bit product cannot overflow.
    int32_t grown = static_cast<int32_t>(3 * (static_cast<int64_t>(r->count) + 1) / 2);
    void* memory = std::malloc(sizeof(Profiler*) * static_cast<size_t>(grown));
    // The old array is freed only after the copy, so a failure here leaves it usable.
    if (memory == nullptr) return false;
    if (r->count > 0) std::memcpy(memory, r->profilers, sizeof(Profiler*) * r->count);
    std::free(r->profilers);
    r->profilers = static_cast<Profiler**>(memory);
    r->capacity = grown;
  }
  r->profilers[r->count++] = profiler;
  return true;
}

void RegistryRemoveLast(ProfilerRegistry* r) {
  // The id counter is not wound back, so the removed entry's id is not handed out again.
  if (r->count > 0) --r->count;
}

Profiler* FindProfilerByName(const ProfilerRegistry& r, const char* name, size_t length) {
  for (int32_t i = 0; i < r.count; ++i) {
    Profiler* p = r.profilers[i];
    // Lengths are compared first, so a name that is merely a prefix of another does not match.
    if (p->nameLength == length && std::memcmp(p->name, name, length) == 0) return p;
  }
  return nullptr;
}

Profiler* FindProfilerById(const ProfilerRegistry& r, int32_t id) {
  for (int32_t i = 0; i < r.count; ++i) {
    if (r.profilers[i]->id == id) return r.profilers[i];
  }
  return nullptr;
}

int32_t CountRunningProfilers(const ProfilerRegistry& r) {
  int32_t running = 0;
  for (int32_t i = 0; i < r.count; ++i) running += r.profilers[i]->running ? 1 : 0;
  return running;
}

}  // namespace spanprof

namespace spanprof::profiling {

void ResetNextProfilerId(ProfilerRegistry* registry) {
  // A second initialisation on the same thread (the module loaded again
  // after its cache entry was dropped) must not hand out the ids of
  // profilers that still exist.
  if (registry->count == 0) registry->nextId = 0;
}

}  // namespace spanprof::profiling
