// The slow iterations kept between two collects, and the stretches of the
// latest ones for labelling CPU samples.
//
// At most kMaxRetainedBlocks are kept. When more come before a collect, the
// shortest ones give way: a new block replaces the shortest kept one when it
// is longer, and either way one block is counted as dropped. Memory grows
// with the blocks kept (about 1 KiB each) and is given back by the collect
// that takes them.
#ifndef SPANPROF_LOOP_BLOCK_LOG_H_
#define SPANPROF_LOOP_BLOCK_LOG_H_

#include <cstdint>

#include "native_ext/loop/iteration_spans.h"

namespace spanprof::loop {

constexpr int32_t kMaxBlockSpans = 16;
constexpr int32_t kMaxRetainedBlocks = 1000;
constexpr int32_t kRecentBlocks = 1024;

struct LoopBlock {
  int64_t startNs;       // monotonic: when the busy stretch began
  int64_t durationNs;    // the iteration's busy time
  int64_t untracedNs;    // part of it no span ran in
  int64_t otherSpansNs;  // part of it run by spans not listed
  uint32_t otherSpans;   // how many spans that is (table overflows included)
  int32_t spanCount;
  SpanTime spans[kMaxBlockSpans];  // longest first
};

struct RecentBlock {
  int64_t startNs;
  int64_t endNs;
  int64_t durationNs;
};

struct BlockLog {
  LoopBlock* blocks;  // malloc'ed, `capacity` records
  int32_t count;
  int32_t capacity;
  int32_t byDuration[kMaxRetainedBlocks];  // min-heap of indices by duration
  uint64_t droppedBlocks;                  // since the last take
  // Ring of the latest blocks, in time order, kept across takes.
  RecentBlock recent[kRecentBlocks];
  int32_t recentHead;  // index of the oldest
  int32_t recentCount;
};

// The slot for a new block of `durationNs`, or nullptr when it is to be
// dropped (shorter than every kept block while full, or no memory). The
// caller fills the whole record before the next call.
LoopBlock* ReserveBlock(BlockLog* log, int64_t durationNs);

// Notes a kept block's stretch for LabelOfTime.
void NoteRecentBlock(BlockLog* log, int64_t startNs, int64_t endNs, int64_t durationNs);

// Hands the kept blocks to `out` (sorted by start) and the dropped count to
// `dropped`, and empties the log; the recent stretches stay. The array is
// the caller's to free() (null when none were kept).
int32_t TakeBlocks(BlockLog* log, LoopBlock** out, uint64_t* dropped);

// Frees what the log holds and forgets the recent stretches.
void ResetBlockLog(BlockLog* log);

// Finds the recent block whose stretch holds `t` (both ends included):
// its duration, or -1. Sample times come mostly in order, so `cursor`
// (start at 0) remembers where the last one was found.
int64_t RecentBlockAt(const BlockLog& log, int64_t t, int32_t* cursor);

}  // namespace spanprof::loop

#endif  // SPANPROF_LOOP_BLOCK_LOG_H_
