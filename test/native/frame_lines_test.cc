#include "native_ext/pprof/frame_lines.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace spanprof::pprof {
namespace {

TEST(AnonymousName, NamesTheFunctionAfterWhereItStands) {
  struct Case {
    std::string file;
    int64_t line, column;
    std::string name;
  };
  const Case cases[] = {
      {"/srv/app/routes/users.js", 17, 5, "(anonymous users.js:17:5)"},
      {"file:///srv/app/index.mjs", 3, 1, "(anonymous index.mjs:3:1)"},
      {"C:\\app\\main.js", 9, 2, "(anonymous main.js:9:2)"},
      {"node:internal/main/run_main_module", 1, 1, "(anonymous run_main_module:1:1)"},
      {"heap.js", 12, 0, "(anonymous heap.js:12)"},
      {"a.js", 0, 7, "(anonymous a.js)"},
      {"", 4, 4, "(anonymous)"},
      {"/dir/", 4, 4, "(anonymous)"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnonymousName(c.file, c.line, c.column), c.name) << c.file;
  EXPECT_TRUE(IsAnonymousName(""));
  EXPECT_TRUE(IsAnonymousName("anonymous"));
  EXPECT_FALSE(IsAnonymousName("(anonymous a.js:1:1)"));
  EXPECT_FALSE(IsAnonymousName("anonymousHelper"));
}

// The lines given to `count` samples, counted by line.
std::map<int64_t, uint64_t> Shared(const std::vector<LineTicks>& ticks, uint64_t count) {
  std::map<int64_t, uint64_t> lines;
  for (uint64_t i = 0; i < count; ++i) ++lines[SharedOutLine(ticks, i, count)];
  return lines;
}

TEST(SharedOutLine, GivesEachLineItsShareOfTheSamples) {
  const std::vector<LineTicks> ticks = {{6, 10}, {7, 90}};
  // All samples kept: exactly the engine's counts.
  EXPECT_EQ(Shared(ticks, 100), (std::map<int64_t, uint64_t>{{6, 10}, {7, 90}}));
  // A fifth kept: the same proportions.
  EXPECT_EQ(Shared(ticks, 20), (std::map<int64_t, uint64_t>{{6, 2}, {7, 18}}));
  // One line, or no counts at all.
  EXPECT_EQ(Shared({{12, 3}}, 5), (std::map<int64_t, uint64_t>{{12, 5}}));
  EXPECT_EQ(SharedOutLine({}, 0, 1), 0);
  EXPECT_EQ(SharedOutLine({{3, 0}}, 0, 1), 0);
  // More samples than counts still stay on counted lines.
  EXPECT_EQ(Shared({{1, 1}, {2, 1}}, 7).size(), 2u);
}

// root -> main (line 0: called by the root) -> mid (called at main:40)
//   -> leaf (called at mid:12), and mid -> leaf (called at mid:13).
TEST(CallerLineTree, PutsEachFrameOnTheLineItExecutes) {
  const std::vector<CpuNode> engine = {
      {"", "(root)", 0, 0, kNoParent},
      {"app.js", "main", 1, 1, 0},
      {"app.js", "mid", 40, 3, 1},
      {"app.js", "leaf", 12, 5, 2},
      {"app.js", "leaf", 13, 5, 2},
  };
  CallerLineTree tree(engine);
  const uint32_t a = tree.SampleNode(3, 6);
  const uint32_t b = tree.SampleNode(4, 7);
  EXPECT_EQ(tree.SampleNode(3, 6), a) << "one node per frame and line";
  EXPECT_NE(tree.SampleNode(3, 7), a);
  EXPECT_EQ(tree.SampleNode(0, 0), 0u) << "a sample at the root stays there";

  const auto stack = [&](uint32_t node) {
    std::vector<std::string> frames;
    for (uint32_t n = node; tree.nodes()[n].parent != kNoParent; n = tree.nodes()[n].parent) {
      const CpuNode& f = tree.nodes()[n];
      frames.push_back(std::string(f.function) + ":" + std::to_string(f.line));
    }
    return frames;
  };
  EXPECT_EQ(stack(a), (std::vector<std::string>{"leaf:6", "mid:12", "main:40"}));
  EXPECT_EQ(stack(b), (std::vector<std::string>{"leaf:7", "mid:13", "main:40"}));
  // The caller frames are shared by the samples below them.
  EXPECT_EQ(tree.nodes()[tree.nodes()[a].parent].parent, tree.nodes()[tree.nodes()[b].parent].parent);
  EXPECT_EQ(tree.nodes()[0].function, "(root)");
}

}  // namespace
}  // namespace spanprof::pprof
