// The OTLP request writer: span ids to links, the dictionary's zero entries
// and deduplication, merged samples and what each profile keeps of them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "native_ext/otlp/capture.h"
#include "native_ext/otlp/cpu_capture.h"
#include "native_ext/otlp/span_link.h"
#include "native_ext/pprof/proto_reader.h"

namespace spanprof::otlp {
namespace {

using pprof::ProtoField;
using pprof::ProtoReader;

// A message's fields by number, in order; fixed64 fields are read from the
// bytes before the reader passes them.
struct Message {
  // A multimap keeps fields with the same number in the order they were added, so repeated entries
  // come out as they stand in the message. The fields point into the message's bytes, which must
  // outlive this object.
  std::multimap<uint32_t, ProtoField> fields;
  std::vector<uint64_t> fixed;  // fixed64 values in order
  bool ok = false;              // the bytes read as a message to the end

  explicit Message(const uint8_t* data, size_t size) {
    ProtoReader reader(data, size);
    ProtoField f;
    while (reader.Next(&f)) {
      if (f.wireType == 1) {
        uint64_t v = 0;
        // Fixed64 is little-endian. The field ends at f.end, so its value is the 8 bytes before
        // that, lowest byte first.
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(data[f.end - 8 + i]) << (8 * i);
        fixed.push_back(v);
      }
      fields.emplace(f.number, f);
    }
    // Next also returns false on malformed input, so only failed() tells a clean end from a broken
    // message.
    ok = !reader.failed();
  }
  explicit Message(const ProtoField& f) : Message(f.data, f.size) {}

  // Reads each field with this number as a message of its own, so calls can be chained down
  // through nested messages.
  std::vector<Message> All(uint32_t number) const {
    std::vector<Message> out;
    auto [a, b] = fields.equal_range(number);
    for (auto it = a; it != b; ++it) out.emplace_back(it->second);
    return out;
  }
  // A missing field makes at(0) throw, which fails the test instead of reading an empty message.
  Message One(uint32_t number) const { return All(number).at(0); }
  // An absent field reads as 0, like a written 0. Where the difference matters the tests use
  // Count.
  uint64_t Varint(uint32_t number) const {
    auto found = fields.find(number);
    return found == fields.end() ? 0 : found->second.varint;
  }
  std::string Bytes(uint32_t number) const {
    auto found = fields.find(number);
    return found == fields.end() ? "" : std::string(reinterpret_cast<const char*>(found->second.data), found->second.size);
  }
  size_t Count(uint32_t number) const { return fields.count(number); }
  // A packed varint field.
  std::vector<int64_t> Packed(uint32_t number) const {
    std::vector<int64_t> out;
    auto found = fields.find(number);
    if (found == fields.end()) return out;
    const uint8_t* p = found->second.data;
    const uint8_t* end = p + found->second.size;
    while (p < end) {
      uint64_t v = 0;
      // Each byte carries seven bits, lowest group first, and a clear top bit ends the number: E8
      // 07 is 0x68 + (7 << 7) = 104 + 896 = 1000.
      for (int shift = 0;; shift += 7) {
        v |= static_cast<uint64_t>(*p & 0x7F) << shift;
        if ((*p++ & 0x80) == 0) break;
      }
      out.push_back(static_cast<int64_t>(v));
    }
    return out;
  }
  std::vector<uint64_t> PackedFixed(uint32_t number) const {
    std::vector<uint64_t> out;
    const std::string bytes = Bytes(number);
    for (size_t at = 0; at + 8 <= bytes.size(); at += 8) {
      uint64_t v = 0;
      // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
      // bytes.
      for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
      out.push_back(v);
    }
    return out;
  }
};

// Covers both ways to be refused: an id of all zeros, and a character that is no hex digit,
// including 0xff, which is negative where char is signed. A single nonzero digit at the end is
// enough for a link.
TEST(OtlpSpanLink, OnlyHexIdsThatAreNotZeroMakeALink) {
  const std::string trace = "0af7651916cd43dd8448eb211c80319c";
  const std::string span = "A0A0A0A0A0A0A0A1";
  struct Case {
    std::string trace, span;
    bool valid;
  } cases[] = {
      {trace, span, true},
      {std::string(31, '0') + "1", std::string(15, '0') + "1", true},
      {std::string(32, '0'), span, false},  // zero trace id
      {trace, std::string(16, '0'), false},  // zero span id
      {"0af7651916cd43dd8448eb211c80319g", span, false},
      {trace, "a0a0a0a0a0a0a0a-", false},
      {trace, "a0a0a0a0 0a0a0a1", false},
      {std::string(32, '\xff'), span, false},
  };
  for (const Case& c : cases) {
    SpanLink link;
    EXPECT_EQ(DecodeSpanLink(c.trace.data(), c.span.data(), &link), c.valid) << c.trace << " " << c.span;
  }
  SpanLink link;
  // Two digits make one byte, first pair first: "0a" goes to index 0 and "9c" to index 15. The
  // span id is in capitals, so this also shows that both cases are read.
  ASSERT_TRUE(DecodeSpanLink(trace.data(), span.data(), &link));
  EXPECT_EQ(link.traceId[0], 0x0a);
  EXPECT_EQ(link.traceId[15], 0x9c);
  EXPECT_EQ(link.spanId[7], 0xa1);
}

// Two frames under a root: leaf `b` called by `a`; `c` a second leaf of `a`.
Capture SmallCapture() {
  Capture c;
  const TextSpan file = c.Append("app.js");
  c.frames = {{file, c.Append("a"), 1, 1}, {file, c.Append("b"), 2, 5}, {c.Append(""), c.Append(""), 3, 0}};
  // Each node is a frame and its parent node. Node 2 is `b` and node 3 the nameless frame, both
  // called by node 1, which is `a`.
  c.nodes = {{kNoFrame, kNoFrame}, {0, 0}, {1, 1}, {2, 1}};
  c.sampleTypes = {"samples", "count", "cpu", "nanoseconds"};
  c.periodType = "cpu";
  c.periodUnit = "nanoseconds";
  c.period = 1000;
  c.timeUnixNano = 5000;
  c.durationNano = 100;
  SpanLink link;
  DecodeSpanLink("0af7651916cd43dd8448eb211c80319c", "a0a0a0a0a0a0a0a1", &link);
  // Samples refer to links by index plus one, with 0 for no link, so samples with 1 and 2 belong
  // to the same span.
  c.links = {link, link};  // one span met twice
  // Adds to the three arrays together, since they are matched by position: each sample has one
  // timestamp and as many values as there are sample types, here two.
  const auto add = [&](uint32_t node, uint32_t linkIndex, int64_t loopBlock, uint64_t t, int64_t v0, int64_t v1) {
    c.samples.push_back({node, linkIndex, loopBlock});
    c.timestamps.push_back(t);
    c.values.push_back(v0);
    c.values.push_back(v1);
  };
  // Five observations with four different keys: the first and third agree in stack and span, the
  // second has another stack, the fourth has a loop block and the fifth has neither link nor
  // block.
  add(2, 1, kNoLoopBlock, 5001, 1, 1000);
  add(3, 0, kNoLoopBlock, 5002, 1, 1000);
  add(2, 2, kNoLoopBlock, 5003, 1, 0);  // same span through the second entry; no cpu value
  add(2, 0, 120, 5004, 1, 1000);         // in a loop block
  add(2, 0, kNoLoopBlock, 5005, 1, 1000);
  // One id for each sample type, since each type is written as its own profile. The bytes not
  // given are zero.
  c.profileIds = {{1}, {2}};
  return c;
}

// Keeps the request's bytes: every Message points into them.
struct Request {
  // Declared before the messages so that it is initialised first; they are parsed from this copy
  // and point into it.
  std::vector<uint8_t> bytes;
  Message whole, dict, scope;
  std::vector<std::string> strings;
  explicit Request(std::vector<uint8_t> encoded)
      : bytes(std::move(encoded)),
        whole(bytes.data(), bytes.size()),
        dict(Message(bytes.data(), bytes.size()).One(2)),
        scope(Message(bytes.data(), bytes.size()).One(1).One(2)) {
    // Field 5 of the dictionary is the string table. The other tables name their texts by position
    // in it, so the order must be kept.
    auto [a, b] = dict.fields.equal_range(5);
    for (auto it = a; it != b; ++it) strings.emplace_back(reinterpret_cast<const char*>(it->second.data), it->second.size);
  }
  // Follows the indexes from a location through its line to a function, and from there to the name
  // in the string table.
  std::string FunctionName(int64_t location) const {
    const Message line = dict.All(2).at(location).One(3);
    return strings.at(dict.All(3).at(line.Varint(1)).Varint(1));
  }
};

TEST(OtlpRequest, TablesStartWithTheZeroValueAndHoldEachEntryOnce) {
  const Capture c = SmallCapture();
  const Request r(EncodeCapture(c, Origin{{{"service.name", {AttributeValue::kString, "svc"}}}, "spanprof", "1.0"}, {}));
  EXPECT_TRUE(r.whole.ok);
  EXPECT_EQ(r.strings.at(0), "");
  // Entry 0 of each of these tables has no fields at all, so an index of 0 elsewhere means "none".
  for (uint32_t table : {1u, 2u, 3u, 6u, 7u}) EXPECT_EQ(r.dict.All(table).at(0).fields.size(), 0u) << table;
  // The capture lists the span twice, but the dictionary must hold it once. The zero link differs
  // from the other zero entries in that its ids are written out as zero bytes.
  const std::vector<Message> links = r.dict.All(4);
  ASSERT_EQ(links.size(), 2u);  // the zero link and the one span
  EXPECT_EQ(links[0].Bytes(1), std::string(16, '\0'));
  EXPECT_EQ(links[0].Bytes(2), std::string(8, '\0'));
  EXPECT_EQ(links[1].Bytes(2), std::string("\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa1", 8));
  EXPECT_EQ(r.dict.All(2).size(), 4u);  // zero + a, b, the nameless frame
  EXPECT_EQ(r.dict.All(7).size(), 3u);  // zero + [b, a] + [nameless, a]
  EXPECT_EQ(r.dict.All(6).size(), 2u);  // zero + loop_block_ms=120
  // Counts every string, so a text stored twice fails whichever part of the request it came from.
  std::map<std::string, int> seen;
  for (const std::string& s : r.strings) ++seen[s];
  for (const auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;
  // Empty names are written as unknown and as where the function stands.
  EXPECT_EQ(r.FunctionName(3), "(anonymous unknown:3)");
  // The file of the nameless frame is empty in the capture and gets this text.
  EXPECT_EQ(seen.count("unknown"), 1u);
}

// The writer makes one profile for each sample type. Observations with the same stack, span and
// attributes become one sample that lists its values and timestamps side by side.
TEST(OtlpRequest, SamplesMergeByStackLinkAndAttributesAndEachProfileDropsZeroValues) {
  const Request r(EncodeCapture(SmallCapture(), Origin{}, {}));
  const std::vector<Message> profiles = r.scope.All(2);
  ASSERT_EQ(profiles.size(), 2u);
  // samples/count: (b, span) x2 merged, (nameless), (b, loop block), (b).
  const std::vector<Message> counts = profiles[0].All(2);
  ASSERT_EQ(counts.size(), 4u);
  // The merged sample points to link 1, whichever of the capture's two entries an observation
  // used.
  EXPECT_EQ(counts[0].Varint(3), 1u);
  EXPECT_EQ(counts[0].Packed(4), (std::vector<int64_t>{1, 1}));
  EXPECT_EQ(counts[0].PackedFixed(5), (std::vector<uint64_t>{5001, 5003}));
  // Attribute 1 is the loop block of 120 ms. It keeps this sample apart from the last one, which
  // has the same stack and no link either.
  EXPECT_EQ(counts[2].Packed(2), (std::vector<int64_t>{1}));
  EXPECT_EQ(counts[0].Varint(1), counts[3].Varint(1));  // one stack, two samples
  // cpu/nanoseconds leaves out the observation whose value is 0, with its timestamp.
  const std::vector<Message> cpu = profiles[1].All(2);
  // There are still four samples, because the merged one keeps its observation at 5001. Only the
  // one at 5003 with a cpu value of 0 is gone.
  ASSERT_EQ(cpu.size(), 4u);
  EXPECT_EQ(cpu[0].Packed(4), (std::vector<int64_t>{1000}));
  EXPECT_EQ(cpu[0].PackedFixed(5), (std::vector<uint64_t>{5001}));
  // Header fields: time, duration, period, the profile's own id.
  EXPECT_EQ(profiles[1].fixed.at(0), 5000u);
  EXPECT_EQ(profiles[1].Varint(4), 100u);
  EXPECT_EQ(profiles[1].Varint(6), 1000u);
  // The second profile takes the second id: a byte of 2 and 15 zero bytes.
  EXPECT_EQ(profiles[1].Bytes(7), std::string("\x02", 1) + std::string(15, '\0'));
  EXPECT_EQ(r.strings.at(Message(profiles[1].One(1)).Varint(1)), "cpu");
}

TEST(OtlpRequest, MappedFramesKeepTheCompiledNameAsSystemName) {
  const Capture c = SmallCapture();
  // The mapping names frame 1, which is `b`.
  const Request r(EncodeCapture(c, Origin{}, {{1, "src/b.ts", "original", 40, 2}}));
  const std::vector<Message> functions = r.dict.All(3);
  bool found = false;
  for (const Message& f : functions) {
    // Passes over the zero entry, which has no name field, and the functions that are not mapped.
    if (f.Count(1) == 0 || r.strings.at(f.Varint(1)) != "original") continue;
    found = true;
    // The mapped name, file and line take the main fields, and the compiled name stays readable
    // beside them.
    EXPECT_EQ(r.strings.at(f.Varint(2)), "b");
    EXPECT_EQ(r.strings.at(f.Varint(3)), "src/b.ts");
    EXPECT_EQ(f.Varint(4), 40u);
  }
  // Without this the test would pass when no function carries the mapped name, as the checks in
  // the loop would not run.
  EXPECT_TRUE(found);
}

TEST(OtlpRequest, ResourceValuesKeepTheirKindsAndZeroesAreWritten) {
  Origin origin;
  origin.resource = {{"s", {AttributeValue::kString, "x"}},
                     {"i", {AttributeValue::kInt, "", 0}},
                     {"b", {AttributeValue::kBool, "", 0, 0, false}},
                     {"d", {AttributeValue::kDouble, "", 0, 1.5}}};
  origin.scopeName = "spanprof";
  const std::vector<uint8_t> bytes = EncodeCapture(SmallCapture(), origin, {});
  // The messages point into `bytes`, not into each other, so the outer one may be a temporary.
  const Message resourceProfiles = Message(bytes.data(), bytes.size()).One(1);
  const std::vector<Message> attributes = resourceProfiles.One(1).All(1);
  // The attributes are expected in the order in which the origin lists them.
  ASSERT_EQ(attributes.size(), 4u);
  EXPECT_EQ(attributes[0].One(2).Bytes(1), "x");
  EXPECT_EQ(attributes[1].One(2).Count(3), 1u);  // int 0, present
  EXPECT_EQ(attributes[2].One(2).Count(2), 1u);  // false, present
  // 1.5 as a 64-bit double: sign 0, exponent bits 0x3FF for 2^0, and the top fraction bit set for
  // the half.
  EXPECT_EQ(attributes[3].One(2).fixed.at(0), 0x3FF8000000000000u);
  EXPECT_EQ(resourceProfiles.One(2).One(1).Bytes(1), "spanprof");
}

}  // namespace
}  // namespace spanprof::otlp

namespace spanprof::otlp {
namespace {

TEST(OtlpCpuCapture, SpansBecomeLinksFramesAreCopiedOnceAndTheRootIsNoFrame) {
  const std::string trace = "0af7651916cd43dd8448eb211c80319c";
  const std::string span = "a0a0a0a0a0a0a0a1";
  const std::string badTrace = "0af7651916cd43dd8448eb211c8031zz";
  const std::string other = "b0b0b0b0b0b0b0b1";
  const std::vector<pprof::CpuNode> nodes = {
      {"", "(root)", 0, 0, pprof::kNoParent}, {"app.js", "a", 1, 2, 0}, {"app.js", "b", 3, 4, 1}};
  const std::vector<pprof::CpuSample> samples = {
      {2, 1000, trace.data(), span.data(), pprof::kNotInLoopBlock},
      {2, 2000, trace.data(), span.data(), 120},  // the same span: one link
      {1, 3000, badTrace.data(), other.data(), pprof::kNotInLoopBlock},  // not hex: no link
      {1, 4000, nullptr, nullptr, pprof::kNotInLoopBlock},
      {2, 9000, trace.data(), other.data(), pprof::kNotInLoopBlock},
  };
  // 500 is the start of the run and 100 the sampling period, which the wall value and the duration
  // below are built from.
  const std::unique_ptr<Capture> c = CaptureCpuRun(nodes, samples, 500, 100, false);
  // Three nodes give two frames, since the root is a node without one.
  ASSERT_EQ(c->frames.size(), 2u);
  EXPECT_EQ(c->View(c->frames[1].function), "b");
  EXPECT_EQ(c->nodes[0].frame, kNoFrame);
  EXPECT_EQ(c->nodes[2].parent, 1u);
  ASSERT_EQ(c->samples.size(), 5u);
  // A link is its index in `links` plus one, so both samples of the first span have 1, and 0
  // stands for no link.
  EXPECT_EQ(c->samples[0].link, 1u);
  EXPECT_EQ(c->samples[1].link, 1u);
  EXPECT_EQ(c->samples[1].loopBlockMs, 120);
  EXPECT_EQ(c->samples[2].link, 0u);
  EXPECT_EQ(c->samples[3].link, 0u);
  // This span id also came with the bad trace id, where it made no link. With a good trace id it
  // becomes the second one.
  EXPECT_EQ(c->samples[4].link, 2u);
  ASSERT_EQ(c->links.size(), 2u);
  EXPECT_EQ(c->links[1].spanId[0], 0xb0);
  EXPECT_EQ(c->timestamps[4], 9000u);
  // There are two values for each sample, so this is the second value of sample 4: its wall time,
  // one period.
  EXPECT_EQ(c->values[4 * 2 + 1], 100);
  EXPECT_EQ(c->timeUnixNano, 500u);
  // 9000 + 100 - 500 = 8600 ns.
  EXPECT_EQ(c->durationNano, 9000u + 100u - 500u);  // to the last sample plus a period
}

TEST(OtlpCpuCapture, MeasuredCpuTimeIsAThirdValueType) {
  const std::vector<pprof::CpuNode> nodes = {{"", "(root)", 0, 0, pprof::kNoParent},
                                             {"app.js", "a", 1, 2, 0}};
  std::vector<pprof::CpuSample> samples = {{1, 1000, nullptr, nullptr, pprof::kNotInLoopBlock},
                                           {1, 2000, nullptr, nullptr, pprof::kNotInLoopBlock}};
  samples[0].cpuNanos = 70;
  samples[1].cpuNanos = 0;  // taken without a signal
  // With CPU time off, the measured 70 ns must appear nowhere, and each sample has two values.
  const std::unique_ptr<Capture> without = CaptureCpuRun(nodes, samples, 500, 100, false);
  EXPECT_EQ(without->sampleTypes,
            (std::vector<std::string>{"samples", "count", "wall", "nanoseconds"}));
  EXPECT_EQ(without->values, (std::vector<int64_t>{1, 100, 1, 100}));
  // With it on, each sample has three values. The second sample's 0 is kept here, so that the
  // values still line up with the sample types.
  const std::unique_ptr<Capture> with = CaptureCpuRun(nodes, samples, 500, 100, true);
  EXPECT_EQ(with->sampleTypes, (std::vector<std::string>{"samples", "count", "wall", "nanoseconds",
                                                         "cpu", "nanoseconds"}));
  // The period still counts wall time, although CPU time is now among the values.
  EXPECT_EQ(with->periodType, "wall");
  EXPECT_EQ(with->values, (std::vector<int64_t>{1, 100, 70, 1, 100, 0}));
}

}  // namespace
}  // namespace spanprof::otlp
