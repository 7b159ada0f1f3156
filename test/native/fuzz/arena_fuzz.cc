// Random allocation and rewind sequences on a small arena. Every piece must
// be 16-byte aligned, zero-filled (also when its bytes were handed out and
// scribbled on before a rewind), inside one block, clear of every other piece
// handed out since the last rewind, and later than the previous piece of its
// block; a rewind must reuse the blocks in chain order instead of adding new
// ones, and the end of a period must keep exactly the blocks that the
// largest remembered period reached (the first one always), rewound. A
// request larger than a block fails without touching the chain.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "native_ext/util/arena.h"

namespace {

struct Piece {
  uint8_t* p;
  uint64_t size;
};

const spanprof::ArenaBlock* BlockOf(const spanprof::Arena& arena, const uint8_t* p) {
  for (const spanprof::ArenaBlock* b = arena.firstBlock; b != nullptr; b = b->next) {
    if (p >= b->base && p < b->base + b->capacity) return b;
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint64_t blockSize = in.ConsumeIntegralInRange<uint64_t>(1, 8192);
  spanprof::Arena arena{};
  CHECK(spanprof::ArenaSetUp(&arena, blockSize));

  std::vector<Piece> live;
  size_t blocksSeen = spanprof::ArenaBlockCount(&arena);
  size_t blocksAtRewind = blocksSeen;
  size_t blockIndexInRound = 0;  // position of the current block since the last rewind
  while (in.remaining_bytes() > 0) {
    const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, 31);
    if (op == 1) {
      const size_t chain = spanprof::ArenaBlockCount(&arena);
      spanprof::ArenaEndPeriod(&arena);
      const uint64_t kept = spanprof::ArenaKeptReach(&arena);
      size_t wanted = static_cast<size_t>((kept + blockSize - 1) / blockSize);
      if (wanted < 1) wanted = 1;
      const size_t blocks = spanprof::ArenaBlockCount(&arena);
      CHECK(blocks == (chain < wanted ? chain : wanted));
      CHECK(arena.currentBlock == arena.firstBlock);
      for (const spanprof::ArenaBlock* b = arena.firstBlock; b != nullptr; b = b->next) {
        CHECK(b->used == 0);
        CHECK(b->dirty <= b->touched && b->touched <= b->capacity);
      }
      live.clear();
      blocksSeen = blocksAtRewind = blocks;
      blockIndexInRound = 0;
      continue;
    }
    if (op < 2) {
      spanprof::ArenaRewind(&arena);
      CHECK(arena.currentBlock == arena.firstBlock);
      live.clear();
      blocksAtRewind = spanprof::ArenaBlockCount(&arena);
      blockIndexInRound = 0;
      continue;
    }
    const uint64_t want = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(1, 64)
                                           : in.ConsumeIntegralInRange<uint64_t>(1, 2 * blockSize);
    const spanprof::ArenaBlock* before = arena.currentBlock;
    auto* p = static_cast<uint8_t*>(spanprof::ArenaAllocate(&arena, want));
    if (arena.currentBlock != before) {
      // Moved on to the next block of the chain, never back or past one.
      CHECK(before->next == arena.currentBlock);
      ++blockIndexInRound;
    }
    if (want > blockSize) {
      CHECK(p == nullptr);
      CHECK(arena.currentBlock == before);
      CHECK(spanprof::ArenaBlockCount(&arena) == blocksSeen);
      continue;
    }
    CHECK(p != nullptr);
    CHECK(reinterpret_cast<uintptr_t>(p) % spanprof::kArenaAlignment == 0);
    for (uint64_t i = 0; i < want; ++i) CHECK(p[i] == 0);

    const spanprof::ArenaBlock* block = BlockOf(arena, p);
    CHECK(block != nullptr && block == arena.currentBlock);
    CHECK(p + want <= block->base + block->capacity);
    CHECK(static_cast<uint64_t>(p + want - block->base) <= block->used);
    for (const Piece& q : live) {
      CHECK(p + want <= q.p || q.p + q.size <= p);
      if (BlockOf(arena, q.p) == block) CHECK(q.p < p);
    }
    // Scribble, so a rewind that stops clearing would show on reuse.
    std::memset(p, 0xA5, want);
    live.push_back({p, want});

    const size_t blocks = spanprof::ArenaBlockCount(&arena);
    CHECK(blocks >= blocksSeen);
    // Until the round passes the blocks kept from earlier rounds, no block is added.
    if (blockIndexInRound < blocksAtRewind) CHECK(blocks == blocksAtRewind);
    blocksSeen = blocks;
  }

  spanprof::ArenaRelease(&arena);
  return 0;
}
