/*
 * Walks from a frame word through raw engine memory to a span holder, and converts serials to and
 * from the holder's three fields. ReadFrameSpan checks each word's kind and each index's bounds
 * before it loads through them, then leaves the last test to DecodeHolder. Every failure gives 0,
 * which callers cannot tell from a frame without a span.
 */
#include "native_ext/spans/frame_reads/frame_read.h"

namespace spanprof::frame_reads {
namespace {

// Heap pointers carry a 1 in their low bits, hence the `- 1`. Callers test IsHeapObject first,
// since a small integer here would be used as an address.
inline Word Load(Word tagged, int offset) {
  return *reinterpret_cast<const volatile Word*>(tagged - 1 + offset);
}

inline uint16_t Load16(Word tagged, int offset) {
  return *reinterpret_cast<const volatile uint16_t*>(tagged - 1 + offset);
}

// The check mixes both halves so that fields of two different serials, or a
// serial's halves paired with another's, fail it.
uint32_t Check(uint32_t low, uint32_t high) {
  const uint32_t mixed = (low * 0x2c1b3c6du) ^ ((high ^ 0x5bd1e995u) * 0x297a2d39u);
  // Dropping two bits keeps the check below 2^30, the limit for the holder's fields.
  return mixed >> 2;
}

}  // namespace

HolderFields EncodeHolder(uint64_t serial) {
  // Serial 16777221 (2^24 + 5) splits into low 5 and high 1.
  const auto low = static_cast<uint32_t>(serial & 0xffffffu);
  const auto high = static_cast<uint32_t>(serial >> 24);
  return {low, high, Check(low, high)};
}

uint64_t DecodeHolder(uint32_t low, uint32_t high, uint32_t check) {
  if (low > 0xffffffu || high >= (1u << 29) || check != Check(low, high)) return 0;
  return (static_cast<uint64_t>(high) << 24) | low;
}

uint64_t ReadFrameSpan(const FrameLayout& layout, const FrameTarget& target, Word frame) {
  if (target.storage == 0 || target.holderMap == 0 || !IsHeapObject(frame)) return 0;
  const Word frameMap = Load(frame, layout.mapOfObject);
  if (!IsHeapObject(frameMap) || Load16(frameMap, layout.instanceTypeOfMap) != target.frameType) return 0;

  const Word table = Load(frame, layout.tableOfMap);
  if (!IsHeapObject(table) || Load(table, layout.mapOfObject) != target.tableMap) return 0;
  const Word lengthWord = Load(table, layout.lengthOfArray);
  if (!IsSmallInteger(lengthWord)) return 0;
  const int64_t length = SmallIntegerValue(lengthWord);
  auto element = [&](int64_t i) { return Load(table, layout.firstOfArray + static_cast<int>(i) * 8); };

  const int64_t counts = layout.countsOfTable;
  // The three count words must lie inside the array before they are read.
  if (length < counts + 3) return 0;
  const Word liveWord = element(counts);
  const Word deletedWord = element(counts + 1);
  const Word bucketsWord = element(counts + 2);
  if (!IsSmallInteger(liveWord) || !IsSmallInteger(deletedWord) || !IsSmallInteger(bucketsWord)) return 0;
  // Deleted entries still occupy their slots, so both counts size the entry area.
  const int64_t entries = SmallIntegerValue(liveWord) + SmallIntegerValue(deletedWord);
  const int64_t buckets = SmallIntegerValue(bucketsWord);
  if (SmallIntegerValue(liveWord) < 0 || SmallIntegerValue(deletedWord) < 0 || entries > kMaxEntries) return 0;
  // The bucket is picked with `buckets - 1` as a mask, which stays in range only for a power of
  // two.
  if (buckets <= 0 || buckets > kMaxEntries || (buckets & (buckets - 1)) != 0) return 0;
  const int64_t firstBucket = counts + 3;
  const int64_t firstEntry = firstBucket + buckets;
  // Bounds the bucket and entry reads below. With `counts` 0, 2 buckets and 3 entries of 3 words,
  // entries start at 5 and need a length of 14.
  if (firstEntry + entries * layout.entrySize > length) return 0;

  // The chain of the storage's bucket, never longer than the entries.
  Word entryWord = element(firstBucket + (target.storageHash & (buckets - 1)));
  // The step limit ends a chain that loops back on itself.
  for (int64_t steps = 0; steps < entries; ++steps) {
    if (!IsSmallInteger(entryWord)) return 0;
    const int64_t entry = SmallIntegerValue(entryWord);
    if (entry < 0 || entry >= entries) return 0;  // the end of the chain (-1), or a torn one
    const int64_t at = firstEntry + entry * layout.entrySize;
    if (element(at) != target.storage) {
      entryWord = element(at + 2);
      continue;
    }
    const Word holder = element(at + 1);
    // The fields are loaded only once the map shows that the object has the holder's shape.
    if (!IsHeapObject(holder) || Load(holder, layout.mapOfObject) != target.holderMap) return 0;
    const Word f0 = Load(holder, layout.firstFieldOfObject);
    const Word f1 = Load(holder, layout.firstFieldOfObject + 8);
    const Word f2 = Load(holder, layout.firstFieldOfObject + 16);
    if (!IsSmallInteger(f0) || !IsSmallInteger(f1) || !IsSmallInteger(f2)) return 0;
    const int64_t low = SmallIntegerValue(f0), high = SmallIntegerValue(f1), check = SmallIntegerValue(f2);
    // Negatives are refused before the casts, which would turn -1 into 4294967295.
    if (low < 0 || high < 0 || check < 0 || low > UINT32_MAX || high > UINT32_MAX || check > UINT32_MAX) return 0;
    return DecodeHolder(static_cast<uint32_t>(low), static_cast<uint32_t>(high), static_cast<uint32_t>(check));
  }
  return 0;
}

}  // namespace spanprof::frame_reads
