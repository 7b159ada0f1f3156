// Slow iterations and their spans: the watch core driven with synthetic
// clock and idle readings, one table of loop scripts.
#include "native_ext/loop/loop_watch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace spanprof::loop {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kT0 = 7000 * 1000 * kMs;  // far from 0, so sign mistakes show

// Padding and then cutting gives exactly 32 characters for a tag of any length, and 16 in SpanOf.
std::string TraceOf(const std::string& tag) { return ("t" + tag + std::string(32, '.')).substr(0, 32); }
std::string SpanOf(const std::string& tag) { return (tag + std::string(16, '.')).substr(0, 16); }
// The span id stands behind the 32 characters of the trace id. The first '.' ends the tag, so a
// tag in a script must not contain one.
std::string TagOf(const SpanTime& s) {
  std::string id(s.ids + 32, 16);
  return id.substr(0, id.find('.'));
}

// A block as "duration untraced [tag:ms ...] +others:ms/n", times in ms
// relative to kT0 for the start: "@start dur untraced tag:ms ...".
std::string Describe(const LoopBlock& b) {
  std::ostringstream out;
  // The divisions drop fractions of a millisecond, so scripts use whole milliseconds.
  out << "@" << (b.startNs - kT0) / kMs << " " << b.durationNs / kMs << " u" << b.untracedNs / kMs;
  for (int32_t i = 0; i < b.spanCount; ++i) out << " " << TagOf(b.spans[i]) << ":" << b.spans[i].activeNs / kMs;
  if (b.otherSpans > 0) out << " +" << b.otherSpans << ":" << b.otherSpansNs / kMs;
  return out.str();
}

// Owns one watch and feeds it the events of a loop in the order the script lists them. The idle
// total carries over from one Run to the next, so a test can run a script in parts.
class Script {
 public:
  explicit Script(int64_t thresholdMs) {
    // The watch starts from zeroed memory, since calloc runs no constructor.
    w_ = static_cast<LoopWatch*>(std::calloc(1, sizeof(LoopWatch)));
    LoopWatchStart(w_, thresholdMs * kMs, kT0, 0);
  }
  ~Script() {
    // The log is part of the watch, so it has to be reset before the watch's memory goes.
    ResetBlockLog(&w_->log);
    std::free(w_);
  }
  // Runs a script of steps, times in ms after kT0:
  //   "e<key>:<tag>@t"  enter span <tag> on context <key>
  //   "m<key>@t"        enter with ids that cannot be recorded
  //   "x<key>@t"        exit context <key>
  //   "c<idle>@t"       check phase after a poll that waited <idle> ms
  //   "p@t"             prepare phase
  void Run(const std::string& steps) {
    std::istringstream in(steps);
    std::string step;
    while (in >> step) {
      const size_t at = step.find('@');
      const int64_t t = kT0 + std::stoll(step.substr(at + 1)) * kMs;
      // The text between the step's letter and '@': "e1:A@10" gives "1:A", and "p@0" gives an
      // empty body.
      const std::string body = step.substr(1, at - 1);
      switch (step[0]) {
        case 'e': {
          const size_t colon = body.find(':');
          const std::string tag = body.substr(colon + 1);
          const std::string trace = TraceOf(tag), span = SpanOf(tag);
          LoopWatchEnter(w_, std::stoul(body.substr(0, colon)), trace.data(), span.data(), t);
          break;
        }
        case 'm': LoopWatchEnter(w_, std::stoul(body), nullptr, nullptr, t); break;
        case 'x': LoopWatchExit(w_, std::stoul(body), t); break;
        case 'c':
          // A script gives the wait of one poll, but the watch takes a running total, so the waits
          // are added up. After c5 and then c100 the second check is passed 105 ms.
          idle_ += static_cast<uint64_t>(std::stoll(body) * kMs);
          LoopWatchCheck(w_, t, idle_);
          break;
        case 'p': LoopWatchPrepare(w_, t); break;
        // FAIL returns from Run, so the steps after an unknown one are not run.
        default: FAIL() << step;
      }
    }
  }
  // Taking the blocks empties the log, so a second call gives only what was kept in between. The
  // array belongs to the caller and is freed here once its blocks are turned into text.
  std::vector<std::string> Blocks(uint64_t* dropped = nullptr) {
    LoopBlock* blocks;
    uint64_t d;
    const int32_t n = TakeBlocks(&w_->log, &blocks, &d);
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(Describe(blocks[i]));
    std::free(blocks);
    if (dropped != nullptr) *dropped = d;
    return out;
  }
  LoopWatch* w_;
  uint64_t idle_ = 0;
};

struct Case {
  const char* name;
  int64_t thresholdMs;
  const char* steps;
  std::vector<std::string> blocks;
};

// An iteration runs from the end of the idle wait to the next prepare. In the first case the poll
// from 0 to 1 waited 0 ms, so the iteration starts at 0 and lasts until 100; A has 10 to 90, which
// leaves 20 untraced, and the next iteration of 10 ms is under the threshold. With "p@10 c100@110"
// the wait takes up the whole poll, so the iteration starts at 110 and A, still open, gets 110 to
// 130.
const Case kCases[] = {
    {"one span blocks one iteration", 50,
     "p@0 c0@1 e1:A@10 x1@90 p@100 c0@101 p@110", {"@0 100 u20 A:80"}},
    {"several spans each get their share", 50,
     "p@0 c0@0 e1:A@0 x1@30 e1:B@30 x1@50 e1:A@50 x1@60 p@70", {"@0 70 u10 A:40 B:20"}},
    {"a block with no span is all untraced", 10, "p@0 c0@0 p@40", {"@0 40 u40"}},
    {"the innermost span gets the time of nested ones", 10,
     "p@0 c0@0 e1:O@0 e2:I@10 x2@40 x1@50 p@50", {"@0 50 u0 I:30 O:20"}},
    {"nesting on one context object", 10,
     "p@0 c0@0 e1:O@0 e1:I@10 x1@40 x1@50 p@50", {"@0 50 u0 I:30 O:20"}},
    {"a span's work over awaits counts in the iterations where it ran", 20,
     "p@0 c0@0 e1:A@0 x1@30 p@30 c5@35 p@40 c0@40 e1:A@40 x1@70 p@80",
     {"@0 30 u0 A:30", "@40 40 u10 A:30"}},
    {"the idle wait is taken from the span open when the iteration began", 10,
     "p@0 c0@0 e1:A@0 p@10 c100@110 x1@130 p@140", {"@0 10 u0 A:10", "@110 30 u10 A:20"}},
    {"an iteration below the threshold keeps nothing", 50,
     "p@0 c0@0 e1:A@0 x1@49 p@49 c0@49 p@148", {"@49 99 u99"}},
    {"the threshold itself is reached", 50, "p@0 c0@0 p@50 c0@50 p@99", {"@0 50 u50"}},
    {"a threshold of 0 keeps every iteration that was busy", 0, "p@0 c3@3 p@3 c0@3 p@4",
     {"@3 1 u1"}},
    {"an enter that records nothing still pairs with its exit", 10,
     "p@0 c0@0 e1:A@0 m1@10 x1@20 x1@30 p@40", {"@0 40 u10 A:30"}},
    {"a second context's exit leaves the innermost span running", 10,
     "p@0 c0@0 e1:A@0 e2:B@10 x1@20 x2@40 p@40", {"@0 40 u0 B:30 A:10"}},
    {"an exit of a context never entered changes nothing", 10,
     "p@0 c0@0 e1:A@0 x9@10 x1@20 p@20", {"@0 20 u0 A:20"}},
};

TEST(LoopWatch, Scripts) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new watch, so no open span, block or idle time carries over.
    Script s(c.thresholdMs);
    s.Run(c.steps);
    EXPECT_EQ(s.Blocks(), c.blocks);
  }
}

TEST(LoopWatch, KeepsTheSixteenLongestSpansAndSumsTheRest) {
  Script s(0);
  std::string steps = "p@0 c0@0";
  int64_t t = 0;
  for (int i = 1; i <= 20; ++i) {  // span i runs i ms
    // Span 1 is tagged 'b' and span 20 'u'. All of them use context 1, which is free again because
    // each exits before the next enters.
    steps += " e1:" + std::string(1, static_cast<char>('a' + i)) + "@" + std::to_string(t);
    t += i;
    steps += " x1@" + std::to_string(t);
  }
  // The spans run back to back, so the iteration lasts 1+2+...+20 = 210 ms with nothing untraced.
  s.Run(steps + " p@" + std::to_string(t));
  const std::vector<std::string> blocks = s.Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  // Spans 5..20 listed longest first; 1..4 (1+2+3+4 ms) summed.
  EXPECT_EQ(blocks[0], "@0 210 u0 u:20 t:19 s:18 r:17 q:16 p:15 o:14 n:13 m:12 l:11 k:10 j:9 "
                       "i:8 h:7 g:6 f:5 +4:10");
}

TEST(LoopWatch, SpansBeyondTheTableAreSummedAndEachCountedOnce) {
  struct Count {
    int spans, rounds, iterations;
    uint32_t otherSpans;
  };
  // The number of different spans one iteration can tell apart: those in its table and those in
  // the overflow set.
  const int setFull = kMaxIterationSpans + kMaxOverflowSpans;
  // Every span runs 1 ms in each round, so more rounds must raise the summed time but not the
  // count: 300 spans over 10 rounds still leave 300 - kMaxBlockSpans others. In the last row 50
  // spans find the overflow set full, so they are missing from the count.
  for (const Count c : {Count{kMaxIterationSpans + 10, 1, 1, kMaxIterationSpans + 10 - kMaxBlockSpans},
                        Count{300, 10, 1, 300 - kMaxBlockSpans},
                        // each iteration counts its own spans afresh
                        Count{300, 2, 3, 300 - kMaxBlockSpans},
                        // beyond the overflow set, the ones it could tell apart
                        Count{setFull + 50, 2, 1, setFull - kMaxBlockSpans}}) {
    SCOPED_TRACE(std::to_string(c.spans) + " spans x" + std::to_string(c.rounds));
    Script s(0);
    std::string steps = "p@0 c0@0";
    int64_t t = 0;
    for (int it = 0; it < c.iterations; ++it) {
      for (int r = 0; r < c.rounds; ++r) {
        for (int i = 0; i < c.spans; ++i, ++t) {
          steps += " e1:s" + std::to_string(i) + "@" + std::to_string(t) + " x1@" + std::to_string(t + 1);
        }
      }
      // Prepare and check fall on the same instant with no idle time, so the next iteration begins
      // where this one ended.
      steps += " p@" + std::to_string(t) + " c0@" + std::to_string(t);
    }
    s.Run(steps);
    LoopBlock* blocks;
    uint64_t dropped;
    // With a threshold of 0 every iteration here gives a block, even the shortest.
    ASSERT_EQ(TakeBlocks(&s.w_->log, &blocks, &dropped), c.iterations);
    for (int it = 0; it < c.iterations; ++it) {
      const LoopBlock& b = blocks[it];
      EXPECT_EQ(b.spanCount, kMaxBlockSpans);
      EXPECT_EQ(b.otherSpans, c.otherSpans);
      // The time is complete even where the count is not: spans that the overflow set could not
      // hold still add their milliseconds. With 300 spans and 10 rounds each unlisted span brings
      // 10 ms.
      EXPECT_EQ(b.otherSpansNs, int64_t{c.spans - kMaxBlockSpans} * c.rounds * kMs);
      EXPECT_EQ(b.untracedNs, 0);
    }
    std::free(blocks);
  }
}

// The table is filled by spans that ran 0 ms, so "late" has only the summed part to go to, and the
// block shows "+1:10" without the idle entries. The table starts empty in the next iteration,
// where the same span, still open, is listed by name with 10 to 30.
TEST(LoopWatch, ASpanThatFoundNoRoomGetsItsEntryInTheNextIteration) {
  Script s(0);
  std::string steps = "p@0 c0@0";
  for (int i = 0; i < kMaxIterationSpans; ++i) {
    steps += " e1:s" + std::to_string(i) + "@0 x1@0";  // fill the table without time
  }
  s.Run(steps + " e2:late@0 p@10 c0@10 x2@30 p@30");
  EXPECT_EQ(s.Blocks(), (std::vector<std::string>{"@0 10 u0 +1:10", "@10 20 u0 late:20"}));
}

TEST(LoopWatch, AnEnterNeverExitedGivesWayWhenTooManyAreOpen) {
  Script s(0);
  s.Run("p@0 c0@0 e100:L@0");  // leaked: never exited
  for (uint32_t key = 0; key < kMaxOpenSpans - 1; ++key) {
    // Pairs of enter and exit leave only the leaked span open, so none of these enters has to push
    // one out.
    EXPECT_EQ(LoopWatchEnter(s.w_, key, TraceOf("q").data(), SpanOf("q").data(), kT0), kNoSpanKey);
    LoopWatchExit(s.w_, key, kT0);
  }
  // These stay open and, with the leaked one, bring the depth to exactly kMaxOpenSpans.
  for (uint32_t key = 0; key < kMaxOpenSpans - 1; ++key) {
    LoopWatchEnter(s.w_, key, TraceOf("q").data(), SpanOf("q").data(), kT0);
  }
  // The enter that finds no room returns the key of the span it pushed out, here the oldest one,
  // on context 100.
  EXPECT_EQ(LoopWatchEnter(s.w_, 500, TraceOf("n").data(), SpanOf("n").data(), kT0), 100u);
  EXPECT_EQ(s.w_->depth, kMaxOpenSpans);
  // An exit that arrives after its span was pushed out finds nothing to close and says so.
  EXPECT_FALSE(LoopWatchExit(s.w_, 100, kT0));
}

TEST(LoopWatch, StopForgetsOpenSpansAndTheIterationInProgress) {
  Script s(0);
  s.Run("p@0 c0@0 e1:A@0 e2:B@5 p@10 c0@10");
  // Stop writes the keys of the open spans here in the order they were entered, so the array needs
  // room for as many as can be open.
  uint32_t keys[kMaxOpenSpans];
  ASSERT_EQ(LoopWatchStop(s.w_, keys), 2);
  EXPECT_EQ(keys[0], 1u);
  EXPECT_EQ(keys[1], 2u);
  EXPECT_FALSE(s.w_->on);
  // The block finished at 10 survives the stop, but the iteration begun at 10 leaves none, though
  // both spans were still open in it.
  EXPECT_EQ(s.Blocks(), (std::vector<std::string>{"@0 10 u0 A:5 B:5"}));
  EXPECT_EQ(LoopWatchStop(s.w_, keys), 0);
}

TEST(LoopWatch, StartAgainDropsWhatAnEarlierWatchKept) {
  Script s(0);
  s.Run("p@0 c0@0 p@10");
  uint32_t keys[kMaxOpenSpans];
  LoopWatchStop(s.w_, keys);
  // The block of 0 to 10 was not taken before this start, and it must not show up afterwards. The
  // new iteration begins at the start time itself, so a prepare at 130 closes a block of 30 ms
  // without a check before it.
  LoopWatchStart(s.w_, 0, kT0 + 100 * kMs, 0);
  s.Run("p@130");
  EXPECT_EQ(s.Blocks(), (std::vector<std::string>{"@100 30 u30"}));
  EXPECT_TRUE(s.Blocks().empty());  // nothing new
}

// Offers 500 blocks more than the log can keep. Which ones stay depends on their duration, not on
// when they came.
TEST(BlockLog, KeepsTheLongestBlocksAndCountsTheDropped) {
  BlockLog* log = static_cast<BlockLog*>(std::calloc(1, sizeof(BlockLog)));
  // Durations cycle 0..9 ms; only the longest ones survive.
  const int total = kMaxRetainedBlocks + 500;
  for (int i = 0; i < total; ++i) {
    const int64_t duration = (i % 10) * kMs;
    LoopBlock* b = ReserveBlock(log, duration);
    // Null means that the log has no place for a block this short. It still counts as dropped, as
    // does a kept block that a longer one replaces, which makes 500 together.
    if (b == nullptr) continue;
    // The start doubles as the arrival number, so the loop below can check that the blocks come
    // out in order of start although slots were reused.
    b->startNs = i;
    b->durationNs = duration;
    b->spanCount = 0;
  }
  LoopBlock* blocks;
  uint64_t dropped;
  ASSERT_EQ(TakeBlocks(log, &blocks, &dropped), kMaxRetainedBlocks);
  EXPECT_EQ(dropped, 500u);
  // 150 blocks of each duration from 0 to 9 ms came; the 1000 longest are
  // those of 4 ms and up (900) and 100 of 3 ms.
  int64_t shortest = INT64_MAX;
  int threes = 0;
  for (int i = 0; i < kMaxRetainedBlocks; ++i) {
    shortest = std::min(shortest, blocks[i].durationNs);
    if (blocks[i].durationNs == 3 * kMs) ++threes;
    if (i > 0) {
      EXPECT_LT(blocks[i - 1].startNs, blocks[i].startNs);
    }
  }
  EXPECT_EQ(shortest, 3 * kMs);
  EXPECT_EQ(threes, 100);
  std::free(blocks);
  // Taking the blocks also sets the dropped count back to 0.
  ASSERT_EQ(TakeBlocks(log, &blocks, &dropped), 0);
  EXPECT_EQ(dropped, 0u);
  ResetBlockLog(log);
  std::free(log);
}

TEST(BlockLog, FindsTheRecentBlockOfATime) {
  BlockLog* log = static_cast<BlockLog*>(std::calloc(1, sizeof(BlockLog)));
  // One cursor serves all the lookups, so each starts from what the one before left in it. The
  // results must not depend on that, even when the time goes backwards.
  int32_t cursor = 0;
  EXPECT_EQ(RecentBlockAt(*log, 5, &cursor), -1);
  // Blocks [100k, 100k + 50] of duration k, more than the ring holds.
  const int total = kRecentBlocks + 10;
  // The last 10 blocks overwrite the first 10, so block 10, from 1000 to 1050, is the oldest one
  // left.
  for (int k = 0; k < total; ++k) NoteRecentBlock(log, 100 * k, 100 * k + 50, k);
  const struct { int64_t t; int64_t want; } lookups[] = {
      {0, -1},          // fell out of the ring
      {100 * 10, 10},   // the oldest kept, first instant
      {100 * 10 + 50, 10},  // last instant
      {100 * 10 + 51, -1},  // between blocks
      {100 * 11 + 1, 11}, {100 * 12, 12}, {100 * 500 + 7, 500},
      {100 * 13, 13},   // backwards
      {100 * (total - 1) + 50, total - 1}, {100 * (total - 1) + 51, -1},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.t);
    EXPECT_EQ(RecentBlockAt(*log, l.t, &cursor), l.want);
  }
  std::free(log);
}

}  // namespace
}  // namespace spanprof::loop
