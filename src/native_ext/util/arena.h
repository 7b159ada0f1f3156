// Bump allocator over large zero-filled blocks. Memory is handed out strictly
// forward and given back all at once by a rewind; blocks are reused in chain
// order until the arena is trimmed or released.
#ifndef SPANPROF_UTIL_ARENA_H_
#define SPANPROF_UTIL_ARENA_H_

#include <cstddef>
#include <cstdint>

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
  ArenaBlock* next;
};

struct Arena {
  ArenaBlock* firstBlock = nullptr;
  ArenaBlock* currentBlock = nullptr;
  uint64_t blockSize = 0;
  uint32_t blockLimit = 0;  // most blocks the chain may have; 0 for no limit
};

constexpr uint64_t kArenaAlignment = 16;

// Gives the arena its block size, the most blocks it may take (0 for no
// limit) and its first block. Returns false, leaving the arena without
// blocks (every allocation then fails), when the block cannot be had.
bool ArenaSetUp(Arena* arena, uint64_t blockSize, uint32_t blockLimit = 0);

// Zero-filled, 16-byte aligned memory of `size` bytes (more than 0), or
// nullptr when the current block is full and no further block can be had
// (the system has no memory, or the chain is at its limit), or when `size`
// exceeds a whole block. A request larger than a block fails
// before the chain is touched: no block is added or left for it.
void* ArenaAllocate(Arena* arena, uint64_t size);

// Makes every block free again, starting over at the first one. Contents are
// not cleared here; each allocation clears its own bytes.
void ArenaRewind(Arena* arena);

// Rewinds the arena and frees every block but the first, giving back what a
// burst of allocations took beyond one block. When more than `keepDirty`
// bytes of the first block have held data, it is replaced by a fresh block
// too (kept as it is if no fresh one can be had), so that on systems that
// map large allocations lazily the burst's pages go back as well.
void ArenaTrim(Arena* arena, uint64_t keepDirty);

// Frees every block; the arena has none afterwards (its block size stays),
// and allocations fail until it is set up again.
void ArenaRelease(Arena* arena);

// Number of blocks in the chain.
size_t ArenaBlockCount(const Arena* arena);

}  // namespace spanprof

#endif  // SPANPROF_UTIL_ARENA_H_
