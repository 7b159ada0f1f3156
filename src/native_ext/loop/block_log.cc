/*
 * Keeps the longest blocks between two takes in a growing array, with a separate heap of indices
 * that has the shortest block on top, so a full log finds its replacement candidate at once.
 * Beside it runs a fixed ring of recent stretches, which a take leaves alone and a lookup by time
 * searches. Both searches in the ring rely on stretches being noted in time order.
 */
#include "native_ext/loop/block_log.h"

#include <algorithm>
#include <cstdlib>

namespace spanprof::loop {
namespace {

constexpr int32_t kFirstCapacity = 16;

struct LongerFirst {
  const LoopBlock* blocks;
  // std heap functions keep the greatest element on top: "greater" here is
  // "shorter", so the top is the shortest block.
  bool operator()(int32_t a, int32_t b) const {
    return blocks[a].durationNs > blocks[b].durationNs;
  }
};

// Capacity doubles from 16 to 512 and then stops at 1000. When realloc fails the old array stays
// valid and the log is unchanged, so blocks already kept survive.
bool Grow(BlockLog* log) {
  const int32_t wanted = log->capacity == 0 ? kFirstCapacity
                                            : std::min(2 * log->capacity, kMaxRetainedBlocks);
  void* grown = std::realloc(log->blocks, static_cast<size_t>(wanted) * sizeof(LoopBlock));
  if (grown == nullptr) return false;
  log->blocks = static_cast<LoopBlock*>(grown);
  log->capacity = wanted;
  return true;
}

const RecentBlock& RecentAt(const BlockLog& log, int32_t i) {
  return log.recent[(log.recentHead + i) % kRecentBlocks];
}

}  // namespace

LoopBlock* ReserveBlock(BlockLog* log, int64_t durationNs) {
  const LongerFirst order{log->blocks};
  if (log->count < kMaxRetainedBlocks) {
    if (log->count == log->capacity && !Grow(log)) {
      ++log->droppedBlocks;
      return nullptr;
    }
    const int32_t index = log->count++;
    // The record is filled after the heap is ordered: its duration is set
    // here so the order holds.
    log->blocks[index].durationNs = durationNs;
    log->byDuration[index] = index;
    // Takes a fresh comparator because Grow may have moved the array, which leaves the pointer in
    // `order` stale.
    std::push_heap(log->byDuration, log->byDuration + log->count, LongerFirst{log->blocks});
    return &log->blocks[index];
  }
  ++log->droppedBlocks;
  const int32_t shortest = log->byDuration[0];
  if (durationNs <= log->blocks[shortest].durationNs) return nullptr;
  std::pop_heap(log->byDuration, log->byDuration + log->count, order);
  // The old duration must stand until pop_heap has moved this index to the end; changing it
  // earlier would break the heap order that pop_heap relies on. push_heap then sifts the same
  // index in by its new duration.
  log->blocks[shortest].durationNs = durationNs;
  std::push_heap(log->byDuration, log->byDuration + log->count, order);
  return &log->blocks[shortest];
}

void NoteRecentBlock(BlockLog* log, int64_t startNs, int64_t endNs, int64_t durationNs) {
  int32_t slot;
  if (log->recentCount < kRecentBlocks) {
    slot = (log->recentHead + log->recentCount++) % kRecentBlocks;
  } else {
    // A full ring overwrites its oldest stretch, and the head moves on to the next oldest.
    slot = log->recentHead;
    log->recentHead = (log->recentHead + 1) % kRecentBlocks;
  }
  log->recent[slot] = {startNs, endNs, durationNs};
}

int32_t TakeBlocks(BlockLog* log, LoopBlock** out, uint64_t* dropped) {
  const int32_t count = log->count;
  // Sorting moves the records, so the indices in byDuration no longer match; setting the count to
  // 0 below discards them.
  std::sort(log->blocks, log->blocks + count,
            [](const LoopBlock& a, const LoopBlock& b) { return a.startNs < b.startNs; });
  *out = count > 0 ? log->blocks : nullptr;
  if (count == 0) std::free(log->blocks);
  *dropped = log->droppedBlocks;
  log->blocks = nullptr;
  log->count = 0;
  log->capacity = 0;
  log->droppedBlocks = 0;
  return count;
}

void ResetBlockLog(BlockLog* log) {
  std::free(log->blocks);
  log->blocks = nullptr;
  log->count = 0;
  log->capacity = 0;
  log->droppedBlocks = 0;
  log->recentHead = 0;
  log->recentCount = 0;
}

int64_t RecentBlockAt(const BlockLog& log, int64_t t, int32_t* cursor) {
  const int32_t n = log.recentCount;
  if (n == 0 || t < RecentAt(log, 0).startNs || t > RecentAt(log, n - 1).endNs) return -1;
  int32_t i = *cursor < n ? *cursor : n - 1;
  // Near the last answer first, then a binary search for the last block
  // that starts at or before t.
  if (RecentAt(log, i).startNs > t || (i + 1 < n && RecentAt(log, i + 1).startNs <= t)) {
    if (i + 1 < n && RecentAt(log, i + 1).startNs <= t &&
        (i + 2 >= n || RecentAt(log, i + 2).startNs > t)) {
      ++i;
    } else {
      int32_t lo = 0, hi = n - 1;  // RecentAt(lo).startNs <= t holds
      while (lo < hi) {
        // Rounds up so that the range shrinks: with lo 3 and hi 4, rounding down would give 3
        // again and `lo = mid` would never end.
        const int32_t mid = lo + (hi - lo + 1) / 2;
        if (RecentAt(log, mid).startNs <= t) lo = mid; else hi = mid - 1;
      }
      i = lo;
    }
  }
  *cursor = i;
  const RecentBlock& b = RecentAt(log, i);
  // A time in the gap between two blocks finds the earlier one but lies past its end.
  return t <= b.endNs ? b.durationNs : -1;
}

}  // namespace spanprof::loop
