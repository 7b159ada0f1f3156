// The frame reader walks engine objects it finds by address. Here the
// objects are laid out by hand in plain memory, the way the engine lays out
// a Map, its hash table and a span holder, so every step of the walk can be
// broken on purpose: each break must read as no span, never as another.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "native_ext/spans/frame_reads/frame_read.h"

namespace spanprof::frame_reads {
namespace {

constexpr FrameLayout kLayout{0, 12, 24, 8, 16, 0, 3, 24};
constexpr uint16_t kMapType = 0x842;

// A heap of words; objects are addressed as the engine tags them (+1).
struct Heap {
  std::vector<Word> words = std::vector<Word>(4096, 0);
  size_t next = 0;
  Word Allocate(size_t count) {
    const Word at = reinterpret_cast<Word>(&words[next]) + 1;
    next += count;
    return at;
  }
  Word& At(Word object, int offset) { return *reinterpret_cast<Word*>(object - 1 + offset); }
};

struct Fixture {
  Heap heap;
  FrameTarget target;
  Word frame = 0, table = 0, holder = 0;
  Word storage = 0, other = 0;
  int64_t buckets = 2;

  // A map object with the given instance type.
  Word MakeMap(uint16_t type) {
    const Word map = heap.Allocate(10);
    *reinterpret_cast<uint16_t*>(map - 1 + 12) = type;
    return map;
  }

  Word MakeHolder(Word map, uint64_t serial) {
    const Word h = heap.Allocate(7);
    heap.At(h, 0) = map;
    const HolderFields f = EncodeHolder(serial);
    heap.At(h, 24) = SmallIntegerWord(f.low);
    heap.At(h, 32) = SmallIntegerWord(f.high);
    heap.At(h, 40) = SmallIntegerWord(f.check);
    return h;
  }

  // A frame with entries (key, value) in the given order, keys hashed into
  // their buckets by `hashes`.
  void Build(const std::vector<std::pair<Word, Word>>& entries, const std::vector<uint32_t>& hashes) {
    const Word mapMap = MakeMap(0x100);
    target.frameType = kMapType;
    target.tableMap = MakeMap(0x200);
    frame = heap.Allocate(4);
    heap.At(frame, 0) = MakeMap(kMapType);
    const int64_t n = static_cast<int64_t>(entries.size());
    const int64_t length = 3 + buckets + n * 3;
    table = heap.Allocate(static_cast<size_t>(2 + length));
    heap.At(table, 0) = target.tableMap;
    heap.At(table, 8) = SmallIntegerWord(length);
    Element(0) = SmallIntegerWord(n);
    Element(1) = SmallIntegerWord(0);
    Element(2) = SmallIntegerWord(buckets);
    for (int64_t b = 0; b < buckets; ++b) Element(3 + b) = SmallIntegerWord(-1);
    for (int64_t e = 0; e < n; ++e) {
      const int64_t bucket = 3 + (hashes[e] & (buckets - 1));
      const int64_t at = 3 + buckets + e * 3;
      Element(at) = entries[e].first;
      Element(at + 1) = entries[e].second;
      Element(at + 2) = Element(bucket);  // chained in front of the bucket's head
      Element(bucket) = SmallIntegerWord(e);
    }
    heap.At(frame, 24) = table;
    (void)mapMap;
  }

  Word& Element(int64_t i) { return heap.At(table, 16 + static_cast<int>(i) * 8); }
  Word& Entry(int64_t e, int part) { return Element(3 + buckets + e * 3 + part); }

  uint64_t Read() { return ReadFrameSpan(kLayout, target, frame); }
};

// The manager's storage and two others sharing its bucket, so the reader
// follows a chain.
Fixture Standard(uint64_t serial) {
  Fixture f;
  f.storage = f.heap.Allocate(3);
  f.other = f.heap.Allocate(3);
  const Word holderMap = f.MakeMap(0x421);
  f.holder = f.MakeHolder(holderMap, serial);
  f.target.storage = f.storage;
  f.target.storageHash = 5;
  f.target.holderMap = holderMap;
  f.Build({{f.storage, f.holder}, {f.other, SmallIntegerWord(7)}, {f.heap.Allocate(3), SmallIntegerWord(8)}},
          {5, 3, 7});
  return f;
}

TEST(FrameRead, FindsTheHolderOfTheStorageThroughItsChain) {
  for (uint64_t serial : {1ull, 0xffffffull, 0x1000000ull, (1ull << 53) - 1, 123456789012ull}) {
    Fixture f = Standard(serial);
    EXPECT_EQ(f.Read(), serial);
  }
}

TEST(FrameRead, HolderFieldsEncodeOnlyTheirOwnSerial) {
  for (uint64_t serial : {1ull, 77ull, 0x1000001ull, (1ull << 53) - 1}) {
    const HolderFields h = EncodeHolder(serial);
    EXPECT_LT(h.low, 1u << 30);
    EXPECT_LT(h.high, 1u << 30);
    EXPECT_LT(h.check, 1u << 30);
    EXPECT_EQ(DecodeHolder(h.low, h.high, h.check), serial);
    // One field of another serial, or one bit off, fails the check.
    const HolderFields g = EncodeHolder(serial + 1);
    EXPECT_EQ(DecodeHolder(g.low, h.high, h.check), 0u);
    EXPECT_EQ(DecodeHolder(h.low, h.high, h.check ^ 1), 0u);
    EXPECT_EQ(DecodeHolder(h.low ^ 4, h.high, h.check), 0u);
  }
}

TEST(FrameRead, AnythingUnexpectedReadsAsNoSpan) {
  struct Case {
    const char* what;
    void (*breakIt)(Fixture&);
  };
  const Case cases[] = {
      {"frame is a small integer", [](Fixture& f) { f.frame = SmallIntegerWord(3); }},
      {"frame of another type", [](Fixture& f) { *reinterpret_cast<uint16_t*>(f.heap.At(f.frame, 0) - 1 + 12) = 0x843; }},
      {"table of another map", [](Fixture& f) { f.heap.At(f.table, 0) = f.MakeMap(0x200); }},
      {"table field not an object", [](Fixture& f) { f.heap.At(f.frame, 24) = SmallIntegerWord(1); }},
      {"length not a small integer", [](Fixture& f) { f.heap.At(f.table, 8) = f.storage; }},
      {"length too short for the entries", [](Fixture& f) { f.heap.At(f.table, 8) = SmallIntegerWord(10); }},
      // A table being replaced: its count slot holds the next table.
      {"count replaced by a pointer", [](Fixture& f) { f.Element(0) = f.table; }},
      {"negative count", [](Fixture& f) { f.Element(1) = SmallIntegerWord(-5); }},
      {"buckets not a power of two", [](Fixture& f) { f.Element(2) = SmallIntegerWord(3); }},
      {"entry index out of range", [](Fixture& f) { f.Element(3 + 1) = SmallIntegerWord(9); }},
      {"chain not a small integer", [](Fixture& f) { f.Element(3 + 1) = f.storage; }},
      {"storage's entry deleted (the hole)", [](Fixture& f) {
         f.Entry(0, 0) = f.heap.Allocate(3);
         f.Entry(0, 1) = f.heap.Allocate(3);
       }},
      {"value not an object", [](Fixture& f) { f.Entry(0, 1) = SmallIntegerWord(12); }},
      {"value of another map", [](Fixture& f) { f.heap.At(f.holder, 0) = f.MakeMap(0x421); }},
      {"holder field not a small integer", [](Fixture& f) { f.heap.At(f.holder, 32) = f.storage; }},
      {"holder field of another holder", [](Fixture& f) {
         f.heap.At(f.holder, 24) = SmallIntegerWord(EncodeHolder(99).low);
       }},
      {"no storage to look for", [](Fixture& f) { f.target.storage = 0; }},
  };
  for (const Case& c : cases) {
    Fixture f = Standard(0x1234567);
    ASSERT_EQ(f.Read(), 0x1234567u) << c.what;
    c.breakIt(f);
    EXPECT_EQ(f.Read(), 0u) << c.what;
  }
}

TEST(FrameRead, ACyclicChainEnds) {
  Fixture f = Standard(42);
  f.target.storage = f.heap.Allocate(3);  // not in the table: the whole chain is walked
  EXPECT_EQ(f.Read(), 0u);
  // Entry 2 heads the chain (hash 7 & 1 = 1, last put in front); point the
  // last entry of the chain back to the first.
  f.Entry(0, 2) = SmallIntegerWord(2);
  EXPECT_EQ(f.Read(), 0u);
}

}  // namespace
}  // namespace spanprof::frame_reads
