// Span and context handles: made once, honoured only while their entry
// still carries their serial, reclaimed within bounds, all refused once
// freed; and the switch by handles over a running profiler.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "native_ext/profiling/storage/activation_index.h"
#include "native_ext/util/context_ids.h"
#include "native_ext/spans/contexts.h"
#include "native_ext/spans/switch_handles.h"

#include "profiler_fixture.h"

namespace spanprof {
namespace {

using testing_support::kMs;
using testing_support::kRunStart;

std::string IdsOf(const std::string& tag) {
  return testing_support::TraceIdOf("t" + tag) + testing_support::SpanIdOf(tag);
}

std::string Held(const SwitchHandles& h, uint64_t handle) {
  const char* ids = h.SpanIds(handle);
  return ids == nullptr ? "refused" : std::string(ids, kTraceIdLength + kSpanIdLength);
}

bool Always(uint32_t) { return true; }

TEST(SwitchHandlesTest, ASpanHandleHoldsItsIdsAndNothingElseIsTakenForOne) {
  SwitchHandles h;
  const uint64_t a = h.MakeSpan(IdsOf("a").data());
  const uint64_t b = h.MakeSpan(IdsOf("b").data());
  EXPECT_EQ(Held(h, a), IdsOf("a"));
  EXPECT_EQ(Held(h, b), IdsOf("b"));
  for (uint64_t forged : {uint64_t{0}, b + 1, a + kFirstSpanHandles, b + kFirstSpanHandles,
                          kHandleLimit, UINT64_MAX}) {
    EXPECT_EQ(Held(h, forged), "refused") << forged;
  }
}

// Each thread has its own handles; a number made on one thread and passed
// to another must name nothing there, not that thread's own span.
TEST(SwitchHandlesTest, HandlesOfAnotherThreadsSetAreRefused) {
  SwitchHandles mine;
  SwitchHandles theirs;
  const uint64_t ownSpan = mine.MakeSpan(IdsOf("mine").data());
  const uint64_t foreignSpan = theirs.MakeSpan(IdsOf("theirs").data());
  EXPECT_NE(ownSpan, foreignSpan);
  EXPECT_EQ(Held(mine, foreignSpan), "refused");
  EXPECT_EQ(Held(theirs, ownSpan), "refused");
  // Many more made on one side still never meet the other's serials.
  for (uint32_t i = 0; i < 3 * kMaxSpanHandles; ++i) theirs.MakeSpan(IdsOf("x").data());
  EXPECT_EQ(Held(mine, ownSpan), IdsOf("mine"));
  EXPECT_EQ(Held(theirs, ownSpan), "refused");
}

TEST(SwitchHandlesTest, TheRingGrowsWithinAPeriodReclaimsPastItsBoundAndShrinksAfter) {
  SwitchHandles h;
  uint64_t first = h.MakeSpan(IdsOf("first").data());
  for (uint32_t i = 1; i < 3 * kFirstSpanHandles; ++i) h.MakeSpan(IdsOf("x").data());
  // Every handle of one period is kept while the ring may grow.
  EXPECT_EQ(Held(h, first), IdsOf("first"));
  EXPECT_GE(h.SpanCapacity(), 3 * kFirstSpanHandles);

  uint64_t last = 0;
  for (uint32_t i = 0; i < 2 * kMaxSpanHandles; ++i) last = h.MakeSpan(IdsOf("y").data());
  EXPECT_EQ(h.SpanCapacity(), kMaxSpanHandles);
  EXPECT_EQ(Held(h, first), "refused");  // reclaimed, never another span's ids
  EXPECT_EQ(Held(h, last), IdsOf("y"));
  EXPECT_EQ(Held(h, last - kMaxSpanHandles + 1), IdsOf("y"));
  EXPECT_EQ(Held(h, last - kMaxSpanHandles), "refused");

  // Quiet periods give the ring back, halving it while the newest stay.
  h.EndPeriod();
  h.EndPeriod();  // a second reset in a row judges nothing
  EXPECT_EQ(h.SpanCapacity(), kMaxSpanHandles);
  for (int period = 0; period < 10; ++period) {
    last = h.MakeSpan(IdsOf("z").data());
    h.EndPeriod();
  }
  EXPECT_EQ(h.SpanCapacity(), kFirstSpanHandles);
  EXPECT_EQ(Held(h, last), IdsOf("z"));
}

// Script keeps handles on span contexts and, where it makes no call per
// switch, learns from this bound which to make again: every handle below it
// may be gone, every one made at or above it is still honoured.
TEST(SwitchHandlesTest, TheLowestLiveSerialBoundsTheReclaimedOnes) {
  SwitchHandles h;
  double out = 0;
  h.SetLowestLiveOut(&out);
  std::vector<uint64_t> made;
  for (uint32_t i = 0; i < 2 * kMaxSpanHandles; ++i) {
    made.push_back(h.MakeSpan(IdsOf("a").data()));
    if (i % 1000 == 0) h.EndPeriod();
  }
  for (int period = 0; period < 10; ++period) {
    made.push_back(h.MakeSpan(IdsOf("b").data()));
    h.EndPeriod();  // the ring shrinks
  }
  EXPECT_EQ(out, static_cast<double>(h.LowestLiveSerial()));
  EXPECT_GT(h.LowestLiveSerial(), made.front());
  for (uint64_t handle : made) {
    if (handle >= h.LowestLiveSerial()) {
      EXPECT_NE(Held(h, handle), "refused") << handle;
    }
  }
  h.Free();
  EXPECT_GT(h.LowestLiveSerial(), made.back());
  EXPECT_EQ(out, static_cast<double>(h.LowestLiveSerial()));
}

TEST(SwitchHandlesTest, ContextHandlesAreOnePerIdBoundedAndNeverASpanHandle) {
  ContextIdTable table;
  ContextIds& ids = table.ids;
  SwitchHandles h(&table);
  const uint32_t one = ids.Add(11);
  const uint32_t two = ids.Add(12);
  const uint64_t c1 = h.MakeContext(one, Always);
  const uint64_t s = h.MakeSpan(IdsOf("s").data());
  const uint64_t c2 = h.MakeContext(two, Always);
  EXPECT_EQ(h.MakeContext(one, Always), c1);
  EXPECT_EQ(h.ContextOf(c1), one);
  EXPECT_EQ(h.ContextOf(c2), two);
  EXPECT_EQ(ids.RetainCount(one), 1u);  // held by its handle
  std::set<uint64_t> serials{c1, c2, s};
  EXPECT_EQ(serials.size(), 3u);
  EXPECT_EQ(h.ContextOf(s), kNoContextId);
  EXPECT_EQ(Held(h, c1), "refused");

  // Full: no more, until a context is no longer wanted (its object died).
  for (uint32_t i = 2; i < kContextHandleSlots; ++i) {
    ASSERT_NE(h.MakeContext(ids.Add(100 + i), Always), 0u);
  }
  const uint32_t late = ids.Add(99);
  EXPECT_EQ(h.MakeContext(late, Always), 0u);
  const uint64_t reused = h.MakeContext(late, [&](uint32_t id) { return id != two; });
  EXPECT_NE(reused, 0u);
  EXPECT_EQ(h.ContextOf(c2), kNoContextId);
  EXPECT_EQ(h.ContextOf(reused), late);

  h.Free();
  EXPECT_EQ(h.ContextCount(), 0u);
  EXPECT_EQ(h.ContextOf(c1), kNoContextId);
  EXPECT_EQ(Held(h, s), "refused");
  EXPECT_EQ(ids.RetainCount(one), 0u);
  // Serials go on counting: a handle made now is none of the old ones.
  EXPECT_GT(h.MakeSpan(IdsOf("n").data()), reused);
  ids.ReleaseMemory();
}

int clockReads = 0;
int64_t TestClock() { return kRunStart + (++clockReads) * 10 * kMs; }

class SwitchByHandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clockReads = 0;
    testing_support::SetUpRegistryOfOne(&registry_, entries_, &profiler_);
    handles_.SetContextIds(&table_);
    profiler_.contextIds = &table_;
    context_ = handles_.MakeContext(table_.ids.Add(7), Always);
    contextId_ = handles_.ContextOf(context_);
  }
  void TearDown() override {
    handles_.Free();
    profiler_.contextStacks.Release();
    table_.ids.ReleaseMemory();
    testing_support::ReleaseArena(&profiler_);
  }
  // The context's stack from the bottom: each activation's tag, a '+' per
  // marker above it, an 'm' per marker below them all; "" when none.
  std::string Stack() {
    const uint32_t slot = profiler_.contextStacks.Find(contextId_);
    if (slot == profiler_.contextStacks.kNotFound) return "";
    ContextStack* stack = &profiler_.contextStacks.ValueAt(slot);
    std::string out(static_cast<size_t>(stack->markersBelow), 'm');
    for (int32_t i = 0; i < stack->count; ++i) {
      SpanActivation* a = ContextStackEntry(stack, i);
      out += testing_support::SpanTag(a) + std::string(static_cast<size_t>(a->endNanos), '+');
    }
    return out;
  }

  Profiler profiler_;
  Profiler* entries_[1];
  ContextIdTable table_;
  ProfilerRegistry registry_;
  SwitchHandles handles_;
  uint64_t context_ = 0;
  uint32_t contextId_ = kNoContextId;
};

TEST_F(SwitchByHandlesTest, SwitchesAtOneReadingAndRefusesWhatItDoesNotKnow) {
  const uint64_t a = handles_.MakeSpan(IdsOf("a").data());
  EXPECT_TRUE(SwitchByHandles(registry_, handles_, 0, context_, a, TestClock));
  EXPECT_EQ(clockReads, 1);
  EXPECT_TRUE(SwitchByHandles(registry_, handles_, 0, 0, 0, TestClock));
  EXPECT_EQ(clockReads, 1);  // nothing to do, no reading
  EXPECT_EQ(Stack(), "a");

  struct Case {
    const char* name;
    uint64_t exit, enter, span;
    const char* stack;
  };
  const uint64_t b = handles_.MakeSpan(IdsOf("b").data());
  const Case cases[] = {
      {"forged span handle: a marker", 0, context_, b + 1, "a+"},
      {"context handle as span handle: a marker", 0, context_, context_, "a++"},
      {"span handle as context handle: nothing", 0, b, b, "a++"},
      {"forged context handle: nothing", 0, context_ + 1, b, "a++"},
      {"the largest number: nothing", 0, UINT64_MAX, b, "a++"},
      {"refused exit: nothing closed", context_ + kContextHandleSlots, 0, 0, "a++"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(SwitchByHandles(registry_, handles_, c.exit, c.enter, c.span, TestClock)) << c.name;
    EXPECT_EQ(Stack(), c.stack) << c.name;
  }
  EXPECT_TRUE(SwitchByHandles(registry_, handles_, 0, context_, b, TestClock));
  EXPECT_EQ(Stack(), "a++b");
  EXPECT_TRUE(SwitchByHandles(registry_, handles_, context_, context_, a, TestClock));
  EXPECT_EQ(Stack(), "a++a");
  EXPECT_TRUE(SwitchByHandles(registry_, handles_, context_, 0, 0, TestClock));
  EXPECT_EQ(Stack(), "a++");
}

}  // namespace
}  // namespace spanprof

namespace spanprof {
namespace {

// The activations filed in a bucket: span tag and start and end in ms.
std::string FiledTags(const Profiler* p, int64_t bucket) {
  std::string out;
  ForEachInBucket(FindBucket(p->activationIndex, bucket), [&](const SpanActivation& a) {
    out += testing_support::SpanTag(&a) + "@" + std::to_string((a.startNanos - kRunStart) / kMs) +
           "-" + std::to_string((a.endNanos - kRunStart) / kMs) + " ";
  });
  return out;
}

// The switch on one context (SwitchSpanActivations) leaves every profiler
// as an exit and then an enter do, whatever each one held: an activation,
// a marker, nothing, or a filter that refuses the new trace.
TEST(SwitchSpanActivationsTest, EqualsAnExitThenAnEnterInEveryProfiler) {
  Profiler profilers[2][3];
  ProfilerRegistry registries[2];
  Profiler* entries[2][3];
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < 3; ++i) {
      testing_support::SetUpProfiler(&profilers[r][i]);
      entries[r][i] = &profilers[r][i];
    }
    profilers[r][2].onlyFilteredStacktraces = true;  // and an empty filter: markers only
    registries[r].profilers = entries[r];
    registries[r].count = registries[r].capacity = 3;
  }
  const std::string a = IdsOf("a");
  const std::string b = IdsOf("b");
  const uint32_t key = 9;
  // Profiler 1 of each registry starts with nothing open for the context.
  for (int r = 0; r < 2; ++r) {
    profilers[r][1].running = false;
    OpenSpanActivations(registries[r], key, a.data(), a.data() + kTraceIdLength, kRunStart);
    OpenSpanActivations(registries[r], key, nullptr, nullptr, kRunStart + kMs);
    profilers[r][1].running = true;
  }
  const int64_t times[] = {kRunStart + 150 * kMs, kRunStart + 260 * kMs, kRunStart + 270 * kMs};
  const char* sequence[] = {b.data(), nullptr, a.data()};
  for (int step = 0; step < 3; ++step) {
    const char* ids = sequence[step];
    const char* span = ids == nullptr ? nullptr : ids + kTraceIdLength;
    SwitchSpanActivations(registries[0], key, ids, span, times[step]);
    CloseSpanActivations(registries[1], key, times[step]);
    OpenSpanActivations(registries[1], key, ids, span, times[step]);
  }
  for (int i = 0; i < 3; ++i) {
    Profiler& fused = profilers[0][i];
    Profiler& apart = profilers[1][i];
    const uint32_t fs = fused.contextStacks.Find(key);
    const uint32_t as = apart.contextStacks.Find(key);
    ASSERT_EQ(fs == fused.contextStacks.kNotFound, as == apart.contextStacks.kNotFound) << i;
    ContextStack& f = fused.contextStacks.ValueAt(fs);
    ContextStack& s = apart.contextStacks.ValueAt(as);
    EXPECT_EQ(f.count, s.count) << i;
    EXPECT_EQ(f.markersBelow, s.markersBelow) << i;
    for (int32_t k = 0; k < f.count; ++k) {
      EXPECT_EQ(testing_support::SpanTag(ContextStackEntry(&f, k)), testing_support::SpanTag(ContextStackEntry(&s, k)));
      EXPECT_EQ(ContextStackEntry(&f, k)->endNanos, ContextStackEntry(&s, k)->endNanos);
    }
    for (int64_t bucket = 0; bucket < 4; ++bucket) {
      EXPECT_EQ(FiledTags(&fused, bucket), FiledTags(&apart, bucket))
          << "profiler " << i << " bucket " << bucket;
    }
  }
  for (auto& row : profilers) {
    for (Profiler& p : row) {
      p.contextStacks.Release();
      testing_support::ReleaseArena(&p);
    }
  }
}

}  // namespace
}  // namespace spanprof
