// Bump allocator over large zero-filled blocks. Memory is handed out strictly
// forward and given back all at once by a rewind; blocks are kept and reused
// in chain order, and never freed.
#ifndef SPANPROF_UTIL_ARENA_H_
#define SPANPROF_UTIL_ARENA_H_

#include <cstddef>
#include <cstdint>

namespace spanprof {

struct ArenaBlock {
  uint8_t* base;      // first byte of the data area
  uint64_t used;      // bytes handed out since the last rewind, gaps included
  uint64_t capacity;  // size of the data area
  ArenaBlock* next;
};

struct Arena {
  ArenaBlock* firstBlock;
  ArenaBlock* currentBlock;
  uint64_t blockSize;
};

constexpr uint64_t kArenaAlignment = 16;

// Gives the arena its block size and first block. Returns false, leaving
// the arena without blocks (every allocation then fails), when the block
// cannot be had.
bool ArenaSetUp(Arena* arena, uint64_t blockSize);

// Zero-filled, 16-byte aligned memory of `size` bytes (more than 0), or
// nullptr when the current block is full and no further block can be had,
// or when `size` exceeds a whole block.
void* ArenaAllocate(Arena* arena, uint64_t size);

// Makes every block free again, starting over at the first one. Contents are
// not cleared here; each allocation clears its own bytes.
void ArenaRewind(Arena* arena);

// Frees every block; the arena has none afterwards. Profilers keep their
// arenas for the life of the process; this serves a creation that is
// undone, and tests.
void ArenaRelease(Arena* arena);

// Number of blocks in the chain.
size_t ArenaBlockCount(const Arena* arena);

}  // namespace spanprof

#endif  // SPANPROF_UTIL_ARENA_H_
