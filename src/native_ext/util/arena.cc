#include "native_ext/util/arena.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace spanprof {
namespace {

// The header sits in front of the data area in the same allocation; its size
// is rounded up so the data area starts 16-byte aligned.
constexpr size_t kHeaderBytes =
    (sizeof(ArenaBlock) + kArenaAlignment - 1) & ~(kArenaAlignment - 1);

ArenaBlock* NewBlock(uint64_t blockSize) {
  void* memory = std::calloc(1, kHeaderBytes + blockSize);
  if (memory == nullptr) return nullptr;
  ArenaBlock* block = static_cast<ArenaBlock*>(memory);
  block->base = static_cast<uint8_t*>(memory) + kHeaderBytes;
  block->used = 0;
  block->capacity = blockSize;
  block->dirty = 0;
  block->next = nullptr;
  return block;
}

void* TryBlock(ArenaBlock* block, uint64_t size) {
  uintptr_t start = reinterpret_cast<uintptr_t>(block->base);
  uintptr_t p = (start + block->used + kArenaAlignment - 1) & ~(kArenaAlignment - 1);
  uint64_t end = (p - start) + size;
  if (end > block->capacity || end < size) return nullptr;
  block->used = end;
  const uint64_t offset = p - start;
  if (offset < block->dirty) {
    const uint64_t stale = (end < block->dirty ? end : block->dirty) - offset;
    std::memset(reinterpret_cast<void*>(p), 0, stale);
  }
  if (end > block->dirty) block->dirty = end;
  return reinterpret_cast<void*>(p);
}

}  // namespace

bool ArenaSetUp(Arena* arena, uint64_t blockSize, uint32_t blockLimit) {
  arena->blockSize = blockSize;
  arena->blockLimit = blockLimit;
  arena->firstBlock = NewBlock(blockSize);
  arena->currentBlock = arena->firstBlock;
  return arena->firstBlock != nullptr;
}

void* ArenaAllocate(Arena* arena, uint64_t size) {
  if (size == 0) {
    // No caller asks for nothing; one that does has a bug worth stopping on.
    std::fprintf(stderr, "%s:%d: assertion failed: size > 0\n", __FILE__, __LINE__);
    std::abort();
  }
  // A fresh block's data area starts aligned, so anything up to a block
  // fits one; anything larger can never be served.
  if (size > arena->blockSize) return nullptr;
  ArenaBlock* block = arena->currentBlock;
  if (block == nullptr) return nullptr;
  if (void* p = TryBlock(block, size)) return p;

  ArenaBlock* next = block->next;
  if (next == nullptr) {
    if (arena->blockLimit != 0 && ArenaBlockCount(arena) >= arena->blockLimit) return nullptr;
    next = NewBlock(arena->blockSize);
    if (next == nullptr) return nullptr;
    block->next = next;
  }
  arena->currentBlock = next;
  return TryBlock(next, size);
}

void ArenaRewind(Arena* arena) {
  for (ArenaBlock* block = arena->firstBlock; block != nullptr; block = block->next) {
    block->used = 0;
  }
  arena->currentBlock = arena->firstBlock;
}

namespace {

void FreeChain(ArenaBlock* block) {
  while (block != nullptr) {
    ArenaBlock* next = block->next;
    std::free(block);
    block = next;
  }
}

}  // namespace

void ArenaTrim(Arena* arena, uint64_t keepDirty) {
  ArenaRewind(arena);
  ArenaBlock* first = arena->firstBlock;
  if (first == nullptr) return;
  FreeChain(first->next);
  first->next = nullptr;
  if (first->dirty <= keepDirty) return;
  if (ArenaBlock* fresh = NewBlock(arena->blockSize)) {
    std::free(first);
    arena->firstBlock = arena->currentBlock = fresh;
  }
}

void ArenaRelease(Arena* arena) {
  FreeChain(arena->firstBlock);
  arena->firstBlock = nullptr;
  arena->currentBlock = nullptr;
}

size_t ArenaBlockCount(const Arena* arena) {
  size_t n = 0;
  for (ArenaBlock* block = arena->firstBlock; block != nullptr; block = block->next) ++n;
  return n;
}

}  // namespace spanprof
