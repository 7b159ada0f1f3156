// The table of capturing threads: threads that claim entries at the same
// moment each get an entry of their own, whose log and slot no other
// thread writes afterwards; a given-up entry goes to the next thread with
// its log and slot.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "native_ext/spans/captures/capture_table.h"

namespace spanprof::captures {
namespace {

struct Claim {
  CaptureThread* entry = nullptr;
  CaptureLog* log = nullptr;
  double* slot = nullptr;
};

TEST(CaptureTable, ThreadsClaimingAtOnceKeepTheLogAndSlotTheyWereGiven) {
  constexpr int kThreads = 14;
  for (int round = 0; round < 50; ++round) {
    auto table = std::make_unique<CaptureTable>();
    std::vector<Claim> claims(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        CaptureThread* t = table->OwnOrTake(static_cast<uintptr_t>(i + 1));
        if (t != nullptr) claims[i] = {t, t->log, t->slot};
      });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
      const Claim& c = claims[i];
      ASSERT_NE(c.entry, nullptr) << "round " << round << ", thread " << i;
      EXPECT_EQ(table->Own(static_cast<uintptr_t>(i + 1)), c.entry);
      // What the thread handed to script and to its handler is what the
      // entry holds now.
      EXPECT_EQ(c.entry->log, c.log) << "round " << round << ", thread " << i;
      EXPECT_EQ(c.entry->slot, c.slot) << "round " << round << ", thread " << i;
      ASSERT_NE(c.log, nullptr);
      ASSERT_NE(c.slot, nullptr);
      for (int j = 0; j < i; ++j) {
        EXPECT_NE(claims[j].entry, c.entry);
        EXPECT_NE(claims[j].slot, c.slot);
      }
    }
  }
}

TEST(CaptureTable, AGivenUpEntryGoesToTheNextThreadWithItsLogAndSlot) {
  CaptureTable table;
  EXPECT_EQ(table.OwnOrTake(0), nullptr);  // 0 names no thread
  CaptureThread* first = table.OwnOrTake(7);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(table.OwnOrTake(7), first);
  EXPECT_EQ(table.Own(0), nullptr);
  EXPECT_EQ(table.Own(8), nullptr);
  CaptureLog* log = first->log;
  double* slot = first->slot;
  first->capturing.store(true);
  slot[0] = 5;
  table.GiveUp(first);
  EXPECT_EQ(table.Own(7), nullptr);
  CaptureThread* next = table.OwnOrTake(8);
  EXPECT_EQ(next, first);
  EXPECT_EQ(next->log, log);
  EXPECT_EQ(next->slot, slot);
  EXPECT_FALSE(next->capturing.load());
  EXPECT_EQ(slot[0], 0);
}

TEST(CaptureTable, AFullTableGivesNoEntry) {
  CaptureTable table;
  for (int i = 1; i <= CaptureTable::kThreads; ++i) {
    ASSERT_NE(table.OwnOrTake(static_cast<uintptr_t>(i)), nullptr) << i;
  }
  EXPECT_EQ(table.OwnOrTake(CaptureTable::kThreads + 1), nullptr);
  EXPECT_NE(table.Own(1), nullptr);
}

}  // namespace
}  // namespace spanprof::captures
