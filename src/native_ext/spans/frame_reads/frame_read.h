// Reading the span of the running async context frame from a signal
// handler: plain loads of engine memory, each checked before the next, and
// no call, allocation, lock or handle.
//
// Where AsyncLocalStorage keeps its stores in the async context frame, the
// engine holds the running frame in one word of the isolate (its
// continuation-preserved embedder data). A frame is a Map from storages to
// their stores. The context manager's store is a span holder, an object of
// one class whose first three fields are small integers that encode a span
// handle (EncodeHolder) and whose fourth is the context. So the reader
// follows: isolate word -> frame (a Map) -> its hash table -> the entry of
// the manager's storage -> the holder -> the handle.
//
// What the reader compares with (the storage's address, the holders' map)
// is read through the engine's own handle slots at each read, so a
// collection that moved them is followed. While a collection runs, objects
// move under the reader: it must not read then (FrameReadState below).
//
// Anything unexpected on the way (a word that is not of the kind the layout
// says, a count out of bounds, a chain longer than the table, another map,
// a check pattern that does not match) reads as no span (0).
#ifndef SPANPROF_SPANS_FRAME_READS_FRAME_READ_H_
#define SPANPROF_SPANS_FRAME_READS_FRAME_READ_H_

#include <cstdint>

namespace spanprof::frame_reads {

using Word = uintptr_t;

// Byte offsets and indices of the engine objects on the way, as the engine
// version declares them (compat.h), for 64-bit words without pointer
// compression.
struct FrameLayout {
  int mapOfObject;        // every heap object's map word
  int instanceTypeOfMap;  // the 16-bit instance type in a map
  int tableOfMap;         // a Map's hash table field
  int lengthOfArray;      // a fixed array's length (a small integer)
  int firstOfArray;       // its first element
  int countsOfTable;      // element index of the table's live count; deleted count and bucket count follow
  int entrySize;          // words per entry: key, value, chain
  int firstFieldOfObject; // a plain object's first in-object field
};

// What a read looks for, as addresses (tagged, as the engine keeps them).
struct FrameTarget {
  Word storage = 0;       // the manager's storage: the key of its entry
  uint32_t storageHash = 0;  // the storage's identity hash
  uint16_t frameType = 0; // instance type of Maps
  Word tableMap = 0;      // map of Maps' hash tables
  Word holderMap = 0;     // map of span holders
};

// Tables with more entries than this read as no span: a frame has one entry
// per storage in use, a handful in practice.
constexpr int kMaxEntries = 4096;

// The span handle the holder of `target.storage` in the frame `frame`
// encodes, or 0.
uint64_t ReadFrameSpan(const FrameLayout& layout, const FrameTarget& target, Word frame);

// A span holder's three integer fields for `serial` (1 <= serial < 2^53),
// each below 2^30 so that the engine keeps it as a small integer on every
// platform: the low 24 bits, the high 29 bits, and a check of both.
struct HolderFields {
  uint32_t low;
  uint32_t high;
  uint32_t check;
};
HolderFields EncodeHolder(uint64_t serial);
// The serial the fields encode, or 0 when the check fails.
uint64_t DecodeHolder(uint32_t low, uint32_t high, uint32_t check);

// Small integers as 64-bit words without pointer compression: the value in
// the upper half, zeros below.
inline bool IsSmallInteger(Word w) { return (w & 0xffffffffu) == 0; }
inline int64_t SmallIntegerValue(Word w) { return static_cast<int64_t>(w) >> 32; }
inline Word SmallIntegerWord(int64_t v) { return static_cast<Word>(v) << 32; }
inline bool IsHeapObject(Word w) { return (w & 3) == 1; }

// The reader's state on one thread, shared between the thread and its
// signal handler (which interrupts it, so signal fences order them).
// `depth` counts the collections under way; the handler then takes
// `during`, the handle read when the outermost one began.
struct FrameReadState {
  volatile int depth = 0;
  volatile uint64_t during = 0;
};

}  // namespace spanprof::frame_reads

#endif  // SPANPROF_SPANS_FRAME_READS_FRAME_READ_H_
