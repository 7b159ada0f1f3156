// Bump allocator over large zero-filled blocks. Memory is handed out strictly
// forward and given back all at once by a rewind; blocks are reused in chain
// order from one period to the next.
//
// A period is what is allocated between two ends of period (ArenaEndPeriod).
// The arena remembers how far into its chain each of the last few periods
// reached and keeps that much, blocks and resident pages alike, for the
// next ones: a busy service writes the same pages period after period
// instead of faulting them in again. What none of the remembered periods
// needed (the blocks and pages of a burst) is given back once the burst has
// dropped out of the memory, a few periods later.
#ifndef SPANPROF_UTIL_ARENA_H_
#define SPANPROF_UTIL_ARENA_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/util/recent_peaks.h"

namespace spanprof {

struct ArenaBlock {
  uint8_t* base;      // first byte of the data area
  uint64_t used;      // bytes handed out since the last rewind, gaps included
  uint64_t capacity;  // size of the data area
  // Bytes from `base` that may hold data: beyond them the block is as the
  // system handed it out, all zero and, on systems that map large
  // allocations lazily, not yet backed by memory. Allocations clear only
  // what lies below this mark, so untouched pages stay untouched.
  uint64_t dirty;
  // Bytes from `base` whose pages have been made resident, written or only
  // touched ahead of use (ArenaTouch); at least `dirty`.
  uint64_t touched;
  ArenaBlock* next;
};

struct Arena {
  ArenaBlock* firstBlock = nullptr;
  ArenaBlock* currentBlock = nullptr;
  uint64_t blockSize = 0;
  uint32_t blockLimit = 0;  // most blocks the chain may have; 0 for no limit
  // How far into the chain the last periods allocated (see ArenaReach).
  RecentPeaks reach;
};

constexpr uint64_t kArenaAlignment = 16;
constexpr uint64_t kArenaLineAlignment = 64;  // ArenaAllocateLines
// Pages resident beyond what the remembered periods reached are given back
// only when they are more than this, or more than half of that reach:
// ordinary ups and downs of a service's load keep their pages.
constexpr uint64_t kArenaSlackBytes = 4ull << 20;  // 4 MiB

// Gives the arena its block size, the most blocks it may take (0 for no
// limit) and its first block. Returns false, leaving the arena without
// blocks (every allocation then fails), when the block cannot be had.
// The period memory starts empty.
bool ArenaSetUp(Arena* arena, uint64_t blockSize, uint32_t blockLimit = 0);

// Zero-filled, 16-byte aligned memory of `size` bytes (more than 0), or
// nullptr when the current block is full and no further block can be had
// (the system has no memory, or the chain is at its limit), or when `size`
// exceeds a whole block. A request larger than a block fails
// before the chain is touched: no block is added or left for it.
void* ArenaAllocate(Arena* arena, uint64_t size);

// As ArenaAllocate, but starting on a cache line and not cleared: the
// memory holds whatever an earlier period left there (zero where nothing
// was). For records that the caller writes before anything reads them,
// line by line, where clearing them first would only write them twice.
void* ArenaAllocateLines(Arena* arena, uint64_t size);

// Makes every block free again, starting over at the first one. Contents are
// not cleared here; each allocation clears its own bytes.
void ArenaRewind(Arena* arena);

// How far into the chain this period has allocated: every block before the
// current one counts whole, the current one up to its `used`.
uint64_t ArenaReach(const Arena* arena);

// The most any remembered period reached: what the arena keeps.
uint64_t ArenaKeptReach(const Arena* arena);

// Makes the pages of the chain's first `bytes` resident (within the blocks
// the chain has), so that allocations there fault nothing in. Pages touched
// before are not visited again. Contents do not change.
void ArenaTouch(Arena* arena, uint64_t bytes);

// Ends a period: remembers its reach, frees the blocks beyond the kept
// reach (always keeping the first), gives back the resident pages of the
// kept blocks that lie well beyond it (kArenaSlackBytes), rewinds, and
// touches the kept reach again where pages were given back. Where the
// system cannot give back part of a block, a block with too many resident
// pages is exchanged for a fresh one.
void ArenaEndPeriod(Arena* arena);

// Frees every block; the arena has none afterwards (its block size stays),
// and allocations fail until it is set up again.
void ArenaRelease(Arena* arena);

// Number of blocks in the chain.
size_t ArenaBlockCount(const Arena* arena);

// Bytes of the chain whose pages are resident (the sum of `touched`).
uint64_t ArenaResidentBytes(const Arena* arena);

}  // namespace spanprof

#endif  // SPANPROF_UTIL_ARENA_H_
