// Context ids: objects told apart by the caller's identity check even when
// their hashes are equal, idle ids kept for a while and then given up, and
// the profilers' stacks retaining and releasing them.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "native_ext/util/context_ids.h"
#include "native_ext/spans/contexts.h"
#include "native_ext/profiling/profilers/profiler.h"

#include "profiler_fixture.h"

namespace spanprof {
namespace {

// Stands in for the engine side: which object each id was made for.
struct Objects {
  ContextIds ids;
  std::map<uint32_t, int> objectOf;

  uint32_t Find(int object, uint32_t hash) const {
    return ids.Find(hash, [&](uint32_t id) { return objectOf.at(id) == object; });
  }
  uint32_t Add(int object, uint32_t hash) {
    const uint32_t id = ids.Add(hash);
    objectOf[id] = object;
    return id;
  }
};

TEST(ContextIdsTest, EqualHashesAreToldApartByIdentity) {
  Objects o;
  const uint32_t a = o.Add(1, 0xabc);
  const uint32_t b = o.Add(2, 0xabc);
  ASSERT_NE(a, b);
  EXPECT_EQ(o.Find(1, 0xabc), a);
  EXPECT_EQ(o.Find(2, 0xabc), b);
  EXPECT_EQ(o.Find(3, 0xabc), kNoContextId);
  EXPECT_EQ(o.Find(1, 0xabd), kNoContextId);
  // An id that no stack took goes at once, and comes back first.
  o.ids.Retain(a);
  EXPECT_FALSE(o.ids.DropIfUnretained(a));
  EXPECT_TRUE(o.ids.DropIfUnretained(b));
  EXPECT_EQ(o.Find(2, 0xabc), kNoContextId);
  EXPECT_EQ(o.Find(1, 0xabc), a);
  EXPECT_EQ(o.Add(4, 0xabc), b);
}

TEST(ContextIdsTest, TheIdFoundOrAddedLastIsOfferedWhileItLives) {
  Objects o;
  EXPECT_EQ(o.ids.LastFound(), kNoContextId);
  const uint32_t a = o.Add(1, 0x11);
  EXPECT_EQ(o.ids.LastFound(), a);
  const uint32_t b = o.Add(2, 0x22);
  EXPECT_EQ(o.ids.LastFound(), b);
  EXPECT_EQ(o.Find(1, 0x11), a);
  EXPECT_EQ(o.ids.LastFound(), a);
  EXPECT_EQ(o.Find(3, 0x22), kNoContextId);  // a miss leaves it
  EXPECT_EQ(o.ids.LastFound(), a);
  EXPECT_TRUE(o.ids.DropIfUnretained(a));    // gone: offered no more
  EXPECT_EQ(o.ids.LastFound(), kNoContextId);
  o.ids.ReleaseMemory();
  EXPECT_EQ(o.ids.LastFound(), kNoContextId);
}

TEST(ContextIdsTest, AnIdleIdStaysFindableUntilTheNextGoesIdle) {
  Objects o;
  const uint32_t a = o.Add(1, 5);
  o.ids.Retain(a);
  o.ids.Retain(a);
  EXPECT_EQ(o.ids.Release(a), kNoContextId);  // one holder left
  EXPECT_EQ(o.ids.Release(a), kNoContextId);  // idle now, and kept
  EXPECT_EQ(o.Find(1, 5), a);
  EXPECT_EQ(o.ids.Release(a), kNoContextId);  // no holder: ignored
  o.ids.Retain(a);                            // entered again
  EXPECT_EQ(o.ids.Release(a), kNoContextId);  // idle again, still the one kept

  const uint32_t b = o.Add(2, 5);
  o.ids.Retain(b);
  EXPECT_EQ(o.ids.Release(b), a);  // b idles, a goes
  EXPECT_EQ(o.Find(1, 5), kNoContextId);
  EXPECT_EQ(o.Find(2, 5), b);

  // An idle id that is held again by the time the next one idles stays.
  o.ids.Retain(b);
  const uint32_t c = o.Add(3, 6);
  o.ids.Retain(c);
  EXPECT_EQ(o.ids.Release(c), kNoContextId);
  EXPECT_EQ(o.Find(2, 5), b);
  EXPECT_EQ(o.ids.LiveCount(), 2u);
}

TEST(ContextIdsTest, StaysConsistentUnderRandomChurnOfCollidingHashes) {
  // Few distinct hashes and a small table, so runs of equal and of
  // neighbouring hashes wrap around the slots and every deletion has to
  // move entries back.
  Objects o;
  std::map<int, std::pair<uint32_t, uint32_t>> live;  // object -> (hash, id)
  std::mt19937 random(12345);
  int nextObject = 0;
  for (int step = 0; step < 200000; ++step) {
    const bool add = live.size() < 8 || (live.size() < 300 && random() % 2 == 0);
    if (add) {
      const uint32_t hash = random() % 24 + (random() % 4 == 0 ? 0xfffffff0u : 0);
      const int object = nextObject++;
      const uint32_t id = o.Add(object, hash);
      ASSERT_NE(id, kNoContextId);
      o.ids.Retain(id);
      live[object] = {hash, id};
    } else {
      auto it = live.begin();
      std::advance(it, random() % live.size());
      const uint32_t id = it->second.second;
      live.erase(it);
      const uint32_t givenUp = o.ids.Release(id);
      // Only ids that no stack holds are ever given up.
      for (const auto& [object, entry] : live) ASSERT_NE(entry.second, givenUp);
    }
    if (step % 997 == 0 || live.size() < 4) {
      for (const auto& [object, entry] : live) ASSERT_EQ(o.Find(object, entry.first), entry.second);
      ASSERT_LE(o.ids.LiveCount(), live.size() + 1);  // one idle at most
    }
  }
  for (const auto& [object, entry] : live) EXPECT_EQ(o.Find(object, entry.first), entry.second);
  // Dense ids: never more made than were held or idle at once.
  EXPECT_LE(o.ids.IdLimit(), 302u);
}

std::vector<uint32_t> released;

TEST(ContextIdsTest, ProfilerStacksRetainTheirIdUntilDroppedOrReset) {
  // Two running profilers both keep a stack under the id; the id is given
  // up, once, when the last of them lets go, whether by dropping its
  // emptied stack or by a storage reset.
  using testing_support::SpanIdOf;
  using testing_support::TraceIdOf;
  Profiler profilers[2];
  Profiler* entries[2] = {&profilers[0], &profilers[1]};
  for (Profiler& p : profilers) testing_support::SetUpProfiler(&p);
  ContextIdTable table;
  table.onRelease = [](ContextIdTable*, uint32_t id) { released.push_back(id); };
  for (Profiler& p : profilers) p.contextIds = &table;
  ProfilerRegistry registry;
  registry.profilers = entries;
  registry.count = registry.capacity = 2;
  ContextIds& shared = table.ids;

  const uint32_t id = shared.Add(0x1234);
  const std::string trace = TraceIdOf("t"), span = SpanIdOf("s");
  OpenSpanActivations(registry, id, trace.c_str(), span.c_str(), 1);
  OpenSpanActivations(registry, id, nullptr, nullptr, 2);  // a marker: no new stack
  EXPECT_EQ(shared.RetainCount(id), 2u);
  CloseSpanActivations(registry, id, 3);
  EXPECT_EQ(shared.RetainCount(id), 2u);
  ExitContextForProfiler(&profilers[0], id, 4);
  // Emptied, the stack stays parked for the next enter and keeps the id.
  EXPECT_EQ(shared.RetainCount(id), 2u);
  EXPECT_TRUE(released.empty());
  ResetStorage(&profilers[1]);
  ResetStorage(&profilers[1]);
  ResetStorage(&profilers[0]);
  EXPECT_EQ(shared.RetainCount(id), 0u);
  EXPECT_TRUE(shared.IsLive(id));  // idle
  // Once another id goes idle, it is given up: the hook is told.
  const uint32_t other = shared.Add(0x99);
  RetainContextId(&table, other);
  ReleaseContextId(&table, other);
  EXPECT_FALSE(shared.IsLive(id));
  EXPECT_EQ(released, std::vector<uint32_t>{id});

  shared.ReleaseMemory();
  for (Profiler& p : profilers) testing_support::ReleaseArena(&p);
}

TEST(ContextIdsTest, EmptiedStacksStayParkedAFewAtATimeAndKeepTheirIds) {
  // A context entered again right after its exit finds its stack still
  // there; only the last kParkedStacks emptied ones are kept, and an open
  // one is never dropped for that.
  static_assert(kParkedStacks == 2, "the steps below park two");
  using testing_support::SpanIdOf;
  using testing_support::TraceIdOf;
  Profiler p;
  testing_support::SetUpProfiler(&p);
  Profiler* entries[1] = {&p};
  ContextIdTable table;
  p.contextIds = &table;
  ProfilerRegistry registry;
  registry.profilers = entries;
  registry.count = registry.capacity = 1;
  ContextIds& ids = table.ids;
  const uint32_t a = ids.Add(1), b = ids.Add(2), c = ids.Add(3);
  const std::string trace = TraceIdOf("t"), span = SpanIdOf("s");
  int64_t now = testing_support::kRunStart;
  auto enter = [&](uint32_t id) { OpenSpanActivations(registry, id, trace.c_str(), span.c_str(), ++now); };
  auto exit = [&](uint32_t id) { CloseSpanActivations(registry, id, ++now); };

  for (int i = 0; i < 5; ++i) {
    enter(a);
    exit(a);
  }
  // One slot, never deleted and taken again: no churn in the table.
  EXPECT_EQ(p.contextStacks.size(), 1u);
  EXPECT_EQ(p.contextStacks.used(), 1u);
  EXPECT_EQ(ids.RetainCount(a), 1u);
  enter(b);
  exit(b);
  enter(a);  // open again
  enter(c);
  exit(c);   // parks c in place of a, which is open and stays
  EXPECT_EQ(p.contextStacks.size(), 3u);
  exit(a);   // parks a in place of b, which goes and lets its id go
  EXPECT_EQ(p.contextStacks.size(), 2u);
  EXPECT_EQ(p.contextStacks.FindValue(b), nullptr);
  EXPECT_EQ(ids.RetainCount(a), 1u);
  EXPECT_EQ(ids.RetainCount(b), 0u);
  EXPECT_EQ(ids.RetainCount(c), 1u);
  EXPECT_EQ(testing_support::OpenStackCount(p), 0u);
  // Every pair was filed, each once.
  int filed = 0;
  ForEachInBucket(&p.activationIndex->heads[0], [&](const SpanActivation&) { ++filed; });
  EXPECT_EQ(filed, 8);

  ResetStorage(&p);
  EXPECT_EQ(p.contextStacks.size(), 0u);
  EXPECT_EQ(ids.RetainCount(a), 0u);
  EXPECT_EQ(ids.RetainCount(c), 0u);
  const uint32_t d = ids.Add(4);
  enter(d);  // nothing parked any more: a new stack
  exit(d);
  EXPECT_EQ(p.contextStacks.size(), 1u);
  EXPECT_EQ(ids.RetainCount(d), 1u);
  ReleaseStorage(&p);
  EXPECT_EQ(ids.RetainCount(d), 0u);
  ids.ReleaseMemory();
}

int trims = 0;

TEST(ContextIdsTest, ABurstOfContextsIsGivenBackOnceNoneIsHeld) {
  // Ten thousand contexts left open in two profilers: the ids' arrays are
  // freed at the reset that lets go of the last of them, not before.
  Profiler profilers[2];
  Profiler* entries[2] = {&profilers[0], &profilers[1]};
  for (Profiler& p : profilers) testing_support::SetUpProfiler(&p);
  ContextIdTable table;
  table.onTrim = [](ContextIdTable*) { ++trims; };
  for (Profiler& p : profilers) p.contextIds = &table;
  ProfilerRegistry registry;
  registry.profilers = entries;
  registry.count = registry.capacity = 2;
  ContextIds& shared = table.ids;

  const std::string trace = testing_support::TraceIdOf("t"), span = testing_support::SpanIdOf("s");
  for (uint32_t i = 0; i < 10000; ++i) {
    const uint32_t id = shared.Add(i * 2654435761u);
    OpenSpanActivations(registry, id, trace.c_str(), span.c_str(), 1);
  }
  ASSERT_EQ(shared.LiveCount(), 10000u);
  ResetStorage(&profilers[0]);
  EXPECT_EQ(trims, 0);
  EXPECT_EQ(shared.LiveCount(), 10000u);
  ResetStorage(&profilers[1]);
  EXPECT_EQ(trims, 1);
  EXPECT_EQ(shared.LiveCount(), 0u);
  EXPECT_EQ(shared.IdLimit(), 0u);
  // A few contexts are not a burst: nothing is trimmed.
  const uint32_t id = shared.Add(5);
  OpenSpanActivations(registry, id, trace.c_str(), span.c_str(), 2);
  ResetStorage(&profilers[0]);
  ResetStorage(&profilers[1]);
  EXPECT_EQ(trims, 1);
  EXPECT_TRUE(shared.IsLive(id));  // idle

  shared.ReleaseMemory();
  for (Profiler& p : profilers) testing_support::ReleaseArena(&p);
}

}  // namespace
}  // namespace spanprof
