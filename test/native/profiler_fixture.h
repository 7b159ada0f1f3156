// Test support shared by the export tests: a profiler with a small arena,
// driven with synthetic times, and ids made from short tags.
#ifndef SPANPROF_TEST_NATIVE_PROFILER_FIXTURE_H_
#define SPANPROF_TEST_NATIVE_PROFILER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "native_ext/profiling/storage/activation_index.h"
#include "native_ext/profiling/profilers/profiler.h"
#include "native_ext/profiling/profilers/registry.h"
#include "native_ext/util/arena.h"

namespace spanprof::testing_support {

constexpr int64_t kMs = 1000000;
// An arbitrary monotonic origin, far from 0 so sign mistakes show.
constexpr int64_t kRunStart = 5000 * 1000 * kMs;

// Ids made from a short tag: the tag, padded with '7's.
inline std::string TraceIdOf(const std::string& tag) { return (tag + std::string(32, '7')).substr(0, 32); }
inline std::string SpanIdOf(const std::string& tag) { return (tag + std::string(16, '7')).substr(0, 16); }

inline void SetUpProfiler(Profiler* p) {
  ASSERT_TRUE(ArenaSetUp(&p->arena, 8u << 20));
  p->activationIndex = InitActivationIndex(&p->arena, 1);
  ASSERT_NE(p->activationIndex, nullptr);
  p->startHrtime = kRunStart;
  p->startedHrtime = kRunStart;
  p->maxSampleCutoffDelayNanos = 500 * kMs;
  p->running = true;
}

// A registry of one running profiler, set up as above; `entry` is the
// registry's array, owned by the test.
inline void SetUpRegistryOfOne(ProfilerRegistry* registry, Profiler** entry, Profiler* p) {
  SetUpProfiler(p);
  *entry = p;
  registry->profilers = entry;
  registry->count = 1;
  registry->capacity = 1;
}

// Arenas never give their blocks back; a test's profiler does, so that
// leak checking sees only real leaks. Each block is one allocation.
inline void ReleaseArena(Profiler* p) { ArenaRelease(&p->arena); }

// The context's stack when it holds anything (an activation or a marker),
// else nullptr: an emptied stack may stay in the table, parked for the
// context's next enter, and holds nothing.
inline const ContextStack* OpenStackOf(Profiler& p, uint32_t key) {
  const ContextStack* stack = p.contextStacks.FindValue(key);
  return stack != nullptr && !ContextStackIsEmpty(stack) ? stack : nullptr;
}

// How many contexts the profiler holds anything open on.
inline uint32_t OpenStackCount(Profiler& p) {
  uint32_t open = 0;
  for (uint32_t slot = 0; slot < p.contextStacks.capacity(); ++slot) {
    if (p.contextStacks.IsLive(slot) && !ContextStackIsEmpty(&p.contextStacks.ValueAt(slot))) ++open;
  }
  return open;
}

inline std::string SpanTag(const SpanActivation* a) {
  if (a == nullptr) return "none";
  std::string id(a->spanIdHex, kSpanIdLength);
  return id.substr(0, id.find('7'));
}

}  // namespace spanprof::testing_support

#endif  // SPANPROF_TEST_NATIVE_PROFILER_FIXTURE_H_
