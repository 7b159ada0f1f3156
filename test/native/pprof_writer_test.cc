/*
 * Builds CPU and heap profiles from small fixed call trees, decodes the resulting bytes with a
 * reader of its own and compares the result as readable text. Bytes from WriteCpuProfile or
 * WriteHeapProfile go to Decode, which splits them with Parse, One, All and Packed and replaces
 * string, function and location numbers with the names they stand for. A number that leads nowhere
 * throws from at(), and other structural faults are recorded as gtest failures. The ProtoWriter
 * and ProfileBuilder tests skip Decode and check exact bytes or ids.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "native_ext/pprof/cpu_profile.h"
#include "native_ext/pprof/heap_profile.h"
#include "native_ext/pprof/profile_builder.h"
#include "native_ext/pprof/proto_writer.h"

namespace spanprof::pprof {
namespace {

using Bytes = std::vector<uint8_t>;

// A small protobuf reader for checking what the writer produced: every
// field of a message by number, varints as integers, length-delimited
// fields as bytes, packed integers on request.
struct Field {
  // Parse fills either this or bytes, depending on the wire type, and the other keeps its default.
  // Reading a length-delimited field through One therefore gives 0.
  uint64_t varint = 0;
  Bytes bytes;
};
using Message = std::multimap<uint32_t, Field>;

// Each byte carries seven bits, lowest group first, and its high bit says that more follow. For
// 0xAC 0x02 that is 0x2C + (2 << 7) = 44 + 256 = 300. The position advances past the bytes read.
// Input that ends in the middle fails the test but still returns, so the loop cannot run past the
// buffer.
uint64_t ReadVarint(const Bytes& b, size_t* at) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    EXPECT_LT(*at, b.size());
    if (*at >= b.size()) return value;
    const uint8_t byte = b[(*at)++];
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

Message Parse(const Bytes& b) {
  Message m;
  size_t at = 0;
  while (at < b.size()) {
    // The low three bits of a tag are the wire type and the rest is the field number: 0x32 is 50,
    // so type 2 and field 6.
    const uint64_t tag = ReadVarint(b, &at);
    Field f;
    if ((tag & 7) == kVarint) {
      f.varint = ReadVarint(b, &at);
    } else {
      EXPECT_EQ(tag & 7, kLengthDelimited);
      const size_t length = ReadVarint(b, &at);
      f.bytes.assign(b.begin() + at, b.begin() + at + length);
      at += length;
    }
    // A multimap keeps equal keys in insertion order, so repeated fields come back in the order
    // they were written. The string table relies on this, because its entries are referred to by
    // position.
    m.emplace(static_cast<uint32_t>(tag >> 3), f);
  }
  return m;
}

// A packed field is varints back to back with no count, so the end of the bytes ends the list.
std::vector<uint64_t> Packed(const Bytes& b) {
  std::vector<uint64_t> out;
  size_t at = 0;
  while (at < b.size()) out.push_back(ReadVarint(b, &at));
  return out;
}

// A missing field reads as 0, the protobuf default. This matches the writer, whose Int64 leaves
// zeros out, but it means a caller cannot tell an absent field from a zero one.
uint64_t One(const Message& m, uint32_t field) {
  auto it = m.find(field);
  return it == m.end() ? 0 : it->second.varint;
}

std::vector<Message> All(const Message& m, uint32_t field) {
  std::vector<Message> out;
  auto [first, last] = m.equal_range(field);
  for (auto it = first; it != last; ++it) out.push_back(Parse(it->second.bytes));
  return out;
}

// A decoded profile with names resolved: each sample's frames as
// "file:function:line:column", its values and its labels.
struct Decoded {
  std::vector<std::string> strings;
  // stacks, values and labels run in parallel: index i in each belongs to the i-th sample of the
  // profile. Frames in a stack go from the leaf up to the outermost caller.
  std::vector<std::vector<std::string>> stacks;
  std::vector<std::vector<int64_t>> values;
  std::vector<std::map<std::string, std::string>> labels;
  size_t locations = 0;
  std::map<uint64_t, std::string> frames;  // by location id
  std::vector<std::string> sampleTypes;    // "type/unit"
  std::string periodType, defaultSampleType;
  int64_t timeNanos = 0, durationNanos = 0, period = 0;
  std::vector<std::string> comments;
};

// Resolves in dependency order: strings first, then functions by id, then locations, which need
// both, then samples, which need the locations. The order of the fields in the bytes does not
// matter, since Parse has already gathered them by number.
Decoded Decode(const Bytes& bytes) {
  const Message profile = Parse(bytes);
  Decoded d;
  auto [first, last] = profile.equal_range(6);
  for (auto it = first; it != last; ++it) d.strings.emplace_back(it->second.bytes.begin(), it->second.bytes.end());
  EXPECT_FALSE(d.strings.empty());
  if (!d.strings.empty()) {
    // Index 0 has to be the empty string, because an omitted index reads as 0 and must resolve to
    // "no text".
    EXPECT_EQ(d.strings[0], "");
  }
  std::map<uint64_t, Message> functions;
  for (const Message& f : All(profile, 5)) functions[One(f, 1)] = f;
  std::map<uint64_t, std::string> frames;
  for (const Message& loc : All(profile, 4)) {
    const std::vector<Message> lines = All(loc, 4);
    // One line per location means that no inlined calls are expected; the code below looks at
    // lines[0].
    EXPECT_EQ(lines.size(), 1u);
    const Message& fn = functions.at(One(lines[0], 1));
    EXPECT_EQ(One(fn, 2), One(fn, 3)) << "system name is the name";
    frames[One(loc, 1)] = d.strings.at(One(fn, 4)) + ":" + d.strings.at(One(fn, 2)) + ":" +
                          std::to_string(static_cast<int64_t>(One(lines[0], 2))) + ":" +
                          std::to_string(static_cast<int64_t>(One(lines[0], 3)));
  }
  d.locations = frames.size();
  d.frames = frames;
  for (const Message& s : All(profile, 2)) {
    std::vector<std::string> stack;
    auto ids = s.find(1);
    // A sample without frames has no field 1 at all, as an empty packed list is not written, so a
    // missing field means an empty stack.
    if (ids != s.end()) for (uint64_t id : Packed(ids->second.bytes)) stack.push_back(frames.at(id));
    d.stacks.push_back(stack);
    std::vector<int64_t> values;
    for (uint64_t v : Packed(s.find(2)->second.bytes)) values.push_back(static_cast<int64_t>(v));
    d.values.push_back(values);
    std::map<std::string, std::string> labels;
    for (const Message& l : All(s, 3)) {
      // A label holds either a string index or a number. Index 0 means there is no string, so the
      // number is shown instead; a label whose number is 0 has neither field in the bytes and
      // still decodes to "0".
      labels[d.strings.at(One(l, 1))] =
          One(l, 2) != 0 ? d.strings.at(One(l, 2)) : std::to_string(static_cast<int64_t>(One(l, 3)));
    }
    d.labels.push_back(labels);
  }
  d.timeNanos = static_cast<int64_t>(One(profile, 9));
  d.durationNanos = static_cast<int64_t>(One(profile, 10));
  d.period = static_cast<int64_t>(One(profile, 12));
  auto comments = profile.find(13);
  if (comments != profile.end()) {
    for (uint64_t i : Packed(comments->second.bytes)) d.comments.push_back(d.strings.at(i));
  }
  const auto typeName = [&](const Message& t) {
    return d.strings.at(One(t, 1)) + "/" + d.strings.at(One(t, 2));
  };
  for (const Message& t : All(profile, 1)) d.sampleTypes.push_back(typeName(t));
  for (const Message& t : All(profile, 11)) d.periodType = typeName(t);
  // If the field is absent this resolves to string 0, so the result is empty.
  d.defaultSampleType = d.strings.at(One(profile, 14));
  return d;
}

TEST(ProtoWriterTest, VarintsAndInt64Fields) {
  const struct {
    uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    ProtoWriter w;
    w.Varint(c.value);
    EXPECT_EQ(Bytes(w.data(), w.data() + w.size()), c.bytes) << c.value;
    // The computed size must agree with the bytes really written, also at the step from 127 (one
    // byte) to 128 (two).
    EXPECT_EQ(VarintSize(c.value), c.bytes.size()) << c.value;
  }
  ProtoWriter w;
  w.Int64(9, 0);  // the default: left out
  // A negative value is written as its 64-bit two's complement, so -1 takes ten bytes after the
  // tag 0x48 (9 << 3). The 150 that follows is 0x96 0x01: 22 + 128.
  w.Int64(9, -1);
  w.Int64(10, 150);
  EXPECT_EQ(Bytes(w.data(), w.data() + w.size()),
            (Bytes{0x48, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x50, 0x96, 0x01}));
}

TEST(ProtoWriterTest, PackedAndLengthDelimited) {
  ProtoWriter w;
  const uint64_t ids[] = {1, 300, 2};
  // The length prefix counts bytes, not elements: three ids give length 4 because 300 takes two
  // bytes.
  w.Packed(1, ids, 3);
  w.Packed(2, ids, 0);  // empty: nothing
  // Unlike an empty packed list, an empty string is written, as 0x32 0x00. Dropping it would shift
  // the index of each later entry in a string table.
  w.String(6, "");
  w.String(6, "ab");
  EXPECT_EQ(Bytes(w.data(), w.data() + w.size()),
            (Bytes{0x0A, 0x04, 0x01, 0xAC, 0x02, 0x02, 0x32, 0x00, 0x32, 0x02, 'a', 'b'}));
}

TEST(ProfileBuilderTest, StringsAndFramesAreDeduplicated) {
  ProfileBuilder b;
  EXPECT_EQ(b.String("x"), b.String("x"));
  EXPECT_NE(b.String("x"), b.String("y"));
  const uint64_t a = b.Location("/a.js", "f", 3, 4);
  EXPECT_EQ(b.Location("/a.js", "f", 3, 4), a);
  EXPECT_NE(b.Location("/a.js", "f", 3, 5), a);  // another column
  EXPECT_NE(b.Location("/b.js", "f", 3, 4), a);
  // An empty file and an empty function name fall back to fixed names before the lookup, so both
  // spellings share one location.
  EXPECT_EQ(b.Location("", "", 0, 0), b.Location("unknown", "anonymous", 0, 0));
}

// root -> main -> work -> leaf; main -> other; a second "work" node with
// the same frame under another parent.
const CpuNode kTree[] = {
    {"", "(root)", 0, 0, kNoParent},   // 0
    {"/app/main.js", "main", 1, 1, 0},  // 1
    {"/app/work.js", "work", 10, 3, 1},  // 2
    {"", "", 20, 5, 2},                  // 3: unnamed leaf
    {"/app/main.js", "other", 7, 2, 1},  // 4
    {"/app/work.js", "work", 10, 3, 4},  // 5
};

// Upper case on purpose: the label is expected in lower case.
const char kTraceUpper[] = "0AF7651916CD43DD8448EB211C80319C";
const char kSpanA[] = "0123456789abcdef";
const char kSpanBad[] = "1zz1000000000000";  // "1z" reads as ff, "z1" as f1

TEST(CpuProfileTest, StacksLabelsAndHeader) {
  // The samples are deliberately out of time order, with the latest one first, so a duration taken
  // from the last element would come out wrong.
  const CpuSample samples[] = {
      {3, 1'000'000'005'000'000, kTraceUpper, kSpanA},
      {2, 1'000'000'002'000'000, nullptr, nullptr},
      {0, 1'000'000'001'000'000, kTraceUpper, kSpanBad},  // the root itself
      {1, 1'000'000'003'000'000, nullptr, nullptr},
  };
  CpuProfileOptions options;
  options.startWallNanos = 1'000'000'000'000'000;
  options.periodNanos = 1'000'000;
  options.comments = {"profilerStartDuration=5ns"};
  const Decoded d = Decode(WriteCpuProfile(kTree, 6, samples, 4, options));

  // Without measured CPU time: no cpu type, wall the default.
  EXPECT_EQ(d.sampleTypes, (std::vector<std::string>{"samples/count", "wall/nanoseconds"}));
  EXPECT_EQ(d.periodType, "wall/nanoseconds");
  EXPECT_EQ(d.defaultSampleType, "wall");
  ASSERT_EQ(d.stacks.size(), 4u);
  EXPECT_EQ(d.stacks[0], (std::vector<std::string>{"unknown:(anonymous unknown:20:5):20:5", "/app/work.js:work:10:3",
                                                   "/app/main.js:main:1:1"}));
  EXPECT_EQ(d.stacks[1], (std::vector<std::string>{"/app/work.js:work:10:3", "/app/main.js:main:1:1"}));
  // The root frame is left out of the other stacks, but a sample on the root itself keeps it, so
  // that its stack is not empty.
  EXPECT_EQ(d.stacks[2], (std::vector<std::string>{"unknown:(root):0:0"}));
  EXPECT_EQ(d.stacks[3], (std::vector<std::string>{"/app/main.js:main:1:1"}));
  EXPECT_EQ(d.locations, 4u);
  for (const auto& v : d.values) EXPECT_EQ(v, (std::vector<int64_t>{1, 1'000'000}));

  EXPECT_EQ(d.labels[0], (std::map<std::string, std::string>{
                             {"timestamp_ns", "1000000005000000"},
                             {"trace_id", "0af7651916cd43dd8448eb211c80319c"},
                             {"span_id", "0123456789abcdef"}}));
  EXPECT_EQ(d.labels[1], (std::map<std::string, std::string>{{"timestamp_ns", "1000000002000000"}}));
  // Digits that are not hex do not drop the label; the bytes ff and f1 from the bad pairs are
  // written like the others.
  EXPECT_EQ(d.labels[2].at("span_id"), "fff1000000000000");

  EXPECT_EQ(d.timeNanos, 1'000'000'000'000'000);
  EXPECT_EQ(d.durationNanos, 6'000'000);  // latest sample at +5 ms, plus a period
  EXPECT_EQ(d.period, 1'000'000);
  EXPECT_EQ(d.comments, (std::vector<std::string>{"profilerStartDuration=5ns"}));
}

TEST(CpuProfileTest, MergingCountsEqualStacksOfOneSpan) {
  // Nodes 2 and 5 have the same leaf frame under different callers, so
  // their stacks differ; the same stack in a span stays apart too.
  const CpuSample samples[] = {
      {2, 10, nullptr, nullptr}, {2, 20, nullptr, nullptr}, {5, 30, nullptr, nullptr},
      {2, 40, kTraceUpper, kSpanA}, {2, 50, nullptr, nullptr},
  };
  const CpuNode twins[] = {
      {"", "(root)", 0, 0, kNoParent}, {"/s.js", "spin", 1, 1, 0}, {"/s.js", "spin", 1, 1, 0},
  };
  CpuProfileOptions options;
  options.periodNanos = 1000;
  // With timestamps on, each sample stays separate; turning them off is what allows merging.
  options.timestamps = false;
  const Decoded d = Decode(WriteCpuProfile(kTree, 6, samples, 5, options));
  ASSERT_EQ(d.values.size(), 3u);
  // Samples 10, 20 and 50 share node 2 and have no span, so they add up to a count of 3 and 3 *
  // 1000 ns. Merged samples come out in order of first appearance.
  EXPECT_EQ(d.values[0], (std::vector<int64_t>{3, 3000}));
  EXPECT_EQ(d.values[1], (std::vector<int64_t>{1, 1000}));
  EXPECT_EQ(d.values[2], (std::vector<int64_t>{1, 1000}));
  EXPECT_EQ(d.labels[0].count("timestamp_ns"), 0u);
  EXPECT_EQ(d.labels[2].at("span_id"), "0123456789abcdef");

  // Two nodes with one frame each, equal: one merged sample.
  const CpuSample twinSamples[] = {{1, 1, nullptr, nullptr}, {2, 2, nullptr, nullptr}};
  // Nodes 1 and 2 are different nodes with equal frames, so merging must compare the frames of the
  // stacks and not the node indexes.
  const Decoded t = Decode(WriteCpuProfile(twins, 3, twinSamples, 2, options));
  ASSERT_EQ(t.values.size(), 1u);
  EXPECT_EQ(t.values[0], (std::vector<int64_t>{2, 2000}));
}

TEST(CpuProfileTest, MeasuredCpuTimeIsAThirdValueSummedWhenMerged) {
  CpuSample samples[] = {
      {2, 10, nullptr, nullptr}, {2, 20, nullptr, nullptr}, {5, 30, nullptr, nullptr},
      {2, 40, kTraceUpper, kSpanA},
  };
  // The last value does not fit in 32 bits, which checks that CPU time stays 64-bit throughout.
  const int64_t cpu[] = {900, 0, 40, 1'000'000'000'000};
  for (size_t i = 0; i < 4; ++i) samples[i].cpuNanos = cpu[i];
  CpuProfileOptions options;
  options.periodNanos = 1000;
  options.cpuTime = true;
  const Decoded d = Decode(WriteCpuProfile(kTree, 6, samples, 4, options));
  EXPECT_EQ(d.sampleTypes,
            (std::vector<std::string>{"samples/count", "wall/nanoseconds", "cpu/nanoseconds"}));
  EXPECT_EQ(d.periodType, "wall/nanoseconds");
  // Measured CPU time changes the default type, while the period type stays wall, since the
  // sampling interval is still wall time.
  EXPECT_EQ(d.defaultSampleType, "cpu");
  ASSERT_EQ(d.values.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(d.values[i], (std::vector<int64_t>{1, 1000, cpu[i]}));

  options.timestamps = false;
  const Decoded m = Decode(WriteCpuProfile(kTree, 6, samples, 4, options));
  ASSERT_EQ(m.values.size(), 3u);
  // The first two samples merge: count 2, wall 2 * 1000, cpu 900 + 0. Wall time comes from the
  // period, CPU time from the samples.
  EXPECT_EQ(m.values[0], (std::vector<int64_t>{2, 2000, 900}));
  EXPECT_EQ(m.values[1], (std::vector<int64_t>{1, 1000, 40}));
  EXPECT_EQ(m.values[2], (std::vector<int64_t>{1, 1000, 1'000'000'000'000}));
}

TEST(CpuProfileTest, SamplesInsideALoopBlockCarryItsBusyTime) {
  const CpuSample samples[] = {
      {2, 10, nullptr, nullptr, 230}, {2, 20, nullptr, nullptr, 230}, {2, 30, nullptr, nullptr},
      {2, 40, kTraceUpper, kSpanA, 0},
  };
  CpuProfileOptions options;
  options.periodNanos = 1000;
  const Decoded d = Decode(WriteCpuProfile(kTree, 6, samples, 4, options));
  ASSERT_EQ(d.labels.size(), 4u);
  EXPECT_EQ(d.labels[0].at("loop_block_ms"), "230");
  // A sample that leaves the busy time unset gets no label, so the unset default must differ from
  // 0, which is a real value and is labelled.
  EXPECT_EQ(d.labels[2].count("loop_block_ms"), 0u);
  EXPECT_EQ(d.labels[3].at("loop_block_ms"), "0");  // a block shorter than 1 ms
  EXPECT_EQ(d.labels[3].at("span_id"), "0123456789abcdef");

  // Merged, the block's samples stay apart from the same stack outside it.
  options.timestamps = false;
  // Just the first three samples are passed: two inside the block, which merge, and one outside it
  // with the same stack.
  const Decoded m = Decode(WriteCpuProfile(kTree, 6, samples, 3, options));
  ASSERT_EQ(m.values.size(), 2u);
  EXPECT_EQ(m.values[0], (std::vector<int64_t>{2, 2000}));
  EXPECT_EQ(m.labels[0].at("loop_block_ms"), "230");
  EXPECT_EQ(m.labels[1].count("loop_block_ms"), 0u);
}

TEST(CpuProfileTest, NoSamplesIsAValidEmptyProfile) {
  CpuProfileOptions options;
  options.startWallNanos = 77;
  options.periodNanos = 1000;
  const Decoded d = Decode(WriteCpuProfile(kTree, 6, nullptr, 0, options));
  EXPECT_TRUE(d.stacks.empty());
  EXPECT_EQ(d.locations, 0u);
  EXPECT_EQ(d.timeNanos, 77);
  // The period added after the latest sample applies only when there is one, so an empty profile
  // lasts 0 ns.
  EXPECT_EQ(d.durationNanos, 0);
}

// root -> main -> alloc; main -> grow -> alloc (the same frame again);
// a node with empty names; nodes 6 and 7 are on no sample's path and keep
// empty names.
const HeapNode kHeapTree[] = {
    {"", "(root)", 0, kNoParent},        // 0
    {"/app/main.js", "main", 1, 0},      // 1
    {"/app/a.js", "alloc", 5, 1},        // 2
    {"/app/main.js", "grow", 9, 1},      // 3
    {"/app/a.js", "alloc", 5, 3},        // 4
    {"", "", 0, 3},                      // 5
    {"", "", 0, 0},                      // 6
    {"", "", 0, 6},                      // 7
};

TEST(HeapProfileTest, StacksValuesAndHeader) {
  // Nodes 4 and 2 have the same leaf frame under different callers, and node 4 is sampled twice.
  const HeapSample samples[] = {
      {4, 4096}, {2, 1024}, {5, 1}, {0, 7},  // the last on the root: no frames
      {4, int64_t{4096} * 1048576},          // bytes past 2^32 are kept
  };
  HeapProfileOptions options;
  options.timeNanos = 1'700'000'000'123'000'000;
  options.intervalBytes = 512 * 1024;
  const Decoded d = Decode(WriteHeapProfile(kHeapTree, 8, samples, 5, options));

  EXPECT_EQ(d.sampleTypes, (std::vector<std::string>{"space/bytes"}));
  EXPECT_EQ(d.periodType, "space/bytes");
  EXPECT_EQ(d.defaultSampleType, "space");
  EXPECT_EQ(d.timeNanos, 1'700'000'000'123'000'000);
  EXPECT_EQ(d.durationNanos, 0);
  EXPECT_EQ(d.period, 512 * 1024);
  EXPECT_TRUE(d.comments.empty());

  // Heap nodes carry no column, so each frame ends in 0.
  const std::vector<std::string> deep{"/app/a.js:alloc:5:0", "/app/main.js:grow:9:0",
                                      "/app/main.js:main:1:0"};
  // Both samples on node 4 remain separate entries: the heap writer does not merge equal stacks.
  ASSERT_EQ(d.stacks.size(), 5u);
  EXPECT_EQ(d.stacks[0], deep);
  EXPECT_EQ(d.stacks[1], (std::vector<std::string>{"/app/a.js:alloc:5:0", "/app/main.js:main:1:0"}));
  EXPECT_EQ(d.stacks[2], (std::vector<std::string>{"unknown:(anonymous unknown):0:0", "/app/main.js:grow:9:0",
                                                   "/app/main.js:main:1:0"}));
  // Here a sample on the root has an empty stack, whereas the CPU profile shows a "(root)" frame;
  // its 7 bytes are still kept in the values.
  EXPECT_TRUE(d.stacks[3].empty());
  EXPECT_EQ(d.stacks[4], deep);
  const std::vector<std::vector<int64_t>> values{{4096}, {1024}, {1}, {7}, {4294967296}};
  EXPECT_EQ(d.values, values);
  for (const auto& labels : d.labels) EXPECT_TRUE(labels.empty());

  // One location per distinct frame (the two alloc nodes share one),
  // numbered from the top of the first sample's stack down.
  EXPECT_EQ(d.frames, (std::map<uint64_t, std::string>{{1, "/app/main.js:main:1:0"},
                                                       {2, "/app/main.js:grow:9:0"},
                                                       {3, "/app/a.js:alloc:5:0"},
                                                       {4, "unknown:(anonymous unknown):0:0"}}));
}

TEST(HeapProfileTest, NoSamplesIsAValidEmptyProfile) {
  HeapProfileOptions options;
  options.timeNanos = 5'000'000;
  options.intervalBytes = 1024;
  const Decoded d = Decode(WriteHeapProfile(kHeapTree, 8, nullptr, 0, options));
  EXPECT_TRUE(d.stacks.empty());
  // Locations come from sampled paths, so a tree without samples adds none, while the types and
  // the period are still written.
  EXPECT_EQ(d.locations, 0u);
  EXPECT_EQ(d.sampleTypes, (std::vector<std::string>{"space/bytes"}));
  EXPECT_EQ(d.timeNanos, 5'000'000);
  EXPECT_EQ(d.period, 1024);
}

}  // namespace
}  // namespace spanprof::pprof
