#include "native_ext/pprof/profile_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "native_ext/pprof/cpu_profile.h"
#include "native_ext/pprof/proto_reader.h"
#include "native_ext/pprof/proto_writer.h"

namespace spanprof::pprof {
namespace {

using Bytes = std::vector<uint8_t>;

// main -> parse -> spin, and main -> spin: three distinct frames, each a
// location of its own; one sample inside a span.
const CpuNode kTree[] = {
    {"", "(root)", 0, 0, kNoParent},               // 0
    {"/app/out/main.js", "main", 3, 10, 0},         // 1
    {"/app/out/main.js", "p", 1, 120, 1},           // 2
    {"/app/out/lib.js", "spin", 7, 19, 2},          // 3
    {"/app/out/lib.js", "spin", 7, 19, 1},          // 4: the frame of node 3 again
};
const char kTrace[] = "0123456789abcdef0123456789abcdef";
const char kSpan[] = "0123456789abcdef";

Bytes WriteProfile() {
  const CpuSample samples[] = {
      {3, 1'000'000, kTrace, kSpan},
      {4, 2'000'000, nullptr, nullptr},
      {2, 3'000'000, nullptr, nullptr},
  };
  CpuProfileOptions options;
  options.startWallNanos = 500'000;
  options.periodNanos = 1'000'000;
  options.comments = {"profilerStopDuration=12ns"};
  return WriteCpuProfile(kTree, 5, samples, 3, options);
}

std::string Show(const ProfileFrame& f) {
  return std::string(f.file) + ":" + std::string(f.function) + ":" + std::to_string(f.line) + ":" +
         std::to_string(f.column);
}

std::vector<std::string> FramesOf(const Bytes& bytes) {
  std::vector<ProfileFrame> frames;
  EXPECT_TRUE(ReadProfileFrames(bytes.data(), bytes.size(), &frames));
  std::vector<std::string> out;
  for (const ProfileFrame& f : frames) out.push_back(Show(f));
  return out;
}

// The top-level fields of a profile other than locations, functions and
// strings, as raw bytes: what a replacement must leave alone.
std::vector<Bytes> UntouchedFields(const Bytes& bytes, std::vector<std::string>* strings) {
  std::vector<Bytes> out;
  ProtoReader reader(bytes.data(), bytes.size());
  ProtoField f;
  while (reader.Next(&f)) {
    if (f.number == 6) {
      strings->emplace_back(reinterpret_cast<const char*>(f.data), f.size);
    } else if (f.number != 4 && f.number != 5) {
      out.emplace_back(bytes.begin() + f.begin, bytes.begin() + f.end);
    }
  }
  EXPECT_FALSE(reader.failed());
  return out;
}

// The system name of each function, by the order of the function table.
std::vector<std::string> SystemNames(const Bytes& bytes) {
  std::vector<std::string> strings;
  UntouchedFields(bytes, &strings);
  std::vector<std::string> out;
  ProtoReader reader(bytes.data(), bytes.size());
  ProtoField f;
  while (reader.Next(&f)) {
    if (f.number != 5) continue;
    ProtoReader fn(f.data, f.size);
    ProtoField g;
    uint64_t systemName = 0;
    while (fn.Next(&g)) {
      if (g.number == 3) systemName = g.varint;
    }
    out.push_back(strings.at(systemName));
  }
  return out;
}

TEST(ProfileFramesTest, ReadsOneFramePerLocationInTableOrder) {
  EXPECT_EQ(FramesOf(WriteProfile()),
            (std::vector<std::string>{"/app/out/lib.js:spin:7:19", "/app/out/main.js:p:1:120",
                                      "/app/out/main.js:main:3:10"}));
}

TEST(ProfileFramesTest, ReplacesOnlyTheNamedFramesAndAppendsStrings) {
  const Bytes before = WriteProfile();
  const FrameReplacement r[] = {
      {0, "/app/src/lib.ts", "spinUntil", 12, 5},
      {1, "/app/src/main.ts", "parseRecords", 40, 3},  // a mangled name and its original
  };
  const Bytes after = ReplaceProfileFrames(before.data(), before.size(), r, 2);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(FramesOf(after),
            (std::vector<std::string>{"/app/src/lib.ts:spinUntil:12:5",
                                      "/app/src/main.ts:parseRecords:40:3",
                                      "/app/out/main.js:main:3:10"}));
  EXPECT_EQ(SystemNames(after), (std::vector<std::string>{"spin", "p", "main"}));

  // Samples, header and comments byte for byte; the string table only grows.
  std::vector<std::string> stringsBefore, stringsAfter;
  EXPECT_EQ(UntouchedFields(after, &stringsAfter), UntouchedFields(before, &stringsBefore));
  ASSERT_EQ(stringsAfter.size(), stringsBefore.size() + 4);
  EXPECT_TRUE(std::equal(stringsBefore.begin(), stringsBefore.end(), stringsAfter.begin()));
}

TEST(ProfileFramesTest, KeepsTheIndexOfAnEqualNameAndAddsOthersOnce) {
  const Bytes before = WriteProfile();
  // main keeps its name and file; two frames get one new file.
  const FrameReplacement same[] = {{2, "/app/out/main.js", "main", 1, 1}};
  const Bytes after = ReplaceProfileFrames(before.data(), before.size(), same, 1);
  std::vector<std::string> a, b;
  UntouchedFields(before, &a);
  UntouchedFields(after, &b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(FramesOf(after)[2], "/app/out/main.js:main:1:1");

  const FrameReplacement shared[] = {{0, "/app/src/all.ts", "spin", 1, 1},
                                     {1, "/app/src/all.ts", "p", 2, 1}};
  const Bytes twice = ReplaceProfileFrames(before.data(), before.size(), shared, 2);
  std::vector<std::string> c;
  UntouchedFields(twice, &c);
  EXPECT_EQ(c.size(), a.size() + 1);
  EXPECT_EQ(c.back(), "/app/src/all.ts");
}

TEST(ProfileFramesTest, NoReplacementsGiveTheSameBytes) {
  const Bytes before = WriteProfile();
  EXPECT_EQ(ReplaceProfileFrames(before.data(), before.size(), nullptr, 0), before);
}

TEST(ProfileFramesTest, RefusesWhatItCannotRewrite) {
  const Bytes good = WriteProfile();
  std::vector<ProfileFrame> frames;
  const FrameReplacement outOfRange[] = {{3, "/a.ts", "f", 1, 1}};
  EXPECT_TRUE(ReplaceProfileFrames(good.data(), good.size(), outOfRange, 1).empty());

  // Every cut of the profile short of its end is malformed or a profile
  // whose frames can still be read; neither reads past the cut.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    const Bytes part(good.begin(), good.begin() + cut);
    if (ReadProfileFrames(part.data(), part.size(), &frames)) {
      const FrameReplacement r[] = {{0, "/a.ts", "f", 1, 1}};
      ReplaceProfileFrames(part.data(), part.size(), r, frames.empty() ? 0 : 1);
    }
  }

  // A function id used twice, a line naming a missing function, a string
  // index past the table, a truncated varint.
  ProtoWriter fn, loc, line, p;
  fn.Int64(1, 1);
  fn.Int64(2, 1);
  line.Int64(1, 9);  // no function 9
  loc.Int64(1, 1);
  loc.Message(4, line);
  p.Message(5, fn);
  p.Message(4, loc);
  p.String(6, "");
  p.String(6, "f");
  EXPECT_FALSE(ReadProfileFrames(p.data(), p.size(), &frames));

  ProtoWriter fn2, line2, loc2, q;
  fn2.Int64(1, 1);
  fn2.Int64(2, 7);  // string 7 of 2
  line2.Int64(1, 1);
  loc2.Int64(1, 1);
  loc2.Message(4, line2);
  q.Message(5, fn2);
  q.Message(4, loc2);
  q.String(6, "");
  q.String(6, "f");
  EXPECT_FALSE(ReadProfileFrames(q.data(), q.size(), &frames));

  ProtoWriter twice;
  twice.Message(5, fn);
  twice.Message(5, fn);
  twice.String(6, "");
  twice.String(6, "f");
  EXPECT_FALSE(ReadProfileFrames(twice.data(), twice.size(), &frames));

  const uint8_t truncated[] = {0x22, 0x80};
  EXPECT_FALSE(ReadProfileFrames(truncated, sizeof truncated, &frames));
}

TEST(ProfileFramesTest, RefusesAFunctionSharedByTwoLocations) {
  ProtoWriter fn, line, loc1, loc2, p;
  fn.Int64(1, 1);
  fn.Int64(2, 1);
  fn.Int64(4, 1);
  line.Int64(1, 1);
  loc1.Int64(1, 1);
  loc1.Message(4, line);
  loc2.Int64(1, 2);
  loc2.Message(4, line);
  p.Message(4, loc1);
  p.Message(4, loc2);
  p.Message(5, fn);
  p.String(6, "");
  p.String(6, "f");
  std::vector<ProfileFrame> frames;
  ASSERT_TRUE(ReadProfileFrames(p.data(), p.size(), &frames));
  EXPECT_EQ(frames.size(), 2u);
  const FrameReplacement r[] = {{0, "/a.ts", "g", 1, 1}};
  EXPECT_TRUE(ReplaceProfileFrames(p.data(), p.size(), r, 1).empty());
}

}  // namespace
}  // namespace spanprof::pprof
