#include "native_ext/metrics/wait_split.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace spanprof::metrics {
namespace {

// libuv's idle-time accounting of one poll: an entry time noted before each
// wait, the stretch added when the wait ends with events or its timeout.
// A wait a signal ends early is simply waited again, over the old entry.
struct PollModel {
  uint64_t entry = 0;
  uint64_t idle = 0;
  uint64_t lastSplit = 0;
  void Wait(uint64_t at) { entry = at; }
  void Ended(uint64_t at) {
    if (entry == 0) return;
    idle += at - entry;
    entry = 0;
  }
  void Signal(uint64_t at) { SplitWaitAt(&entry, &idle, &lastSplit, at); }
  void Check() { lastSplit = 0; }
};

struct Step {
  char what;  // 'w' wait begins, 'e' ends normally, 's' a signal, 'c' the poll ends
  uint64_t at;
};

uint64_t IdleCounted(const std::vector<Step>& steps, bool split) {
  PollModel m;
  for (const Step& s : steps) {
    if (s.what == 'w') m.Wait(s.at);
    if (s.what == 'e') m.Ended(s.at);
    if (s.what == 's' && split) m.Signal(s.at);
    if (s.what == 'c') m.Check();
  }
  return m.idle;
}

TEST(WaitSplit, KeepsEveryStretchWhereverTheSignalLands) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    uint64_t without;  // what libuv alone counts
    uint64_t with;
  };
  const Case cases[] = {
      // Each signal ends the wait; libuv waits again from a new entry time.
      // Only the way back into the wait after the last signal is lost.
      {"waits interrupted twice",
       {{'w', 100}, {'s', 150}, {'w', 151}, {'s', 200}, {'w', 201}, {'e', 300}},
       99,
       199},
      // Callbacks between two polls are not a way back into the wait.
      {"next poll after callbacks",
       {{'w', 100}, {'s', 150}, {'w', 151}, {'e', 160}, {'c', 190}, {'w', 200}, {'s', 250}, {'w', 251}, {'e', 260}},
       18,
       118},
      {"signal between the entry time and the wait", {{'w', 100}, {'s', 101}, {'e', 300}}, 200, 200},
      {"signal after the wait ended, before it was added",
       {{'w', 100}, {'s', 301}, {'e', 302}},
       202,
       202},
      {"signal with no wait in progress", {{'w', 100}, {'e', 200}, {'s', 250}}, 100, 100},
      {"clock reading not past the entry time", {{'w', 100}, {'s', 100}, {'s', 90}, {'e', 160}}, 60, 60},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IdleCounted(c.steps, false), c.without) << c.name;
    EXPECT_EQ(IdleCounted(c.steps, true), c.with) << c.name;
  }
}

}  // namespace
}  // namespace spanprof::metrics
