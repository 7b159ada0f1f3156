#include "native_ext/util/arena.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace spanprof {
namespace {

// The header sits in front of the data area in the same allocation; its size
// is rounded up so the data area starts 16-byte aligned.
constexpr size_t kHeaderBytes =
    (sizeof(ArenaBlock) + kArenaAlignment - 1) & ~(kArenaAlignment - 1);

// The data area starts on a cache line, whatever alignment the system's
// allocator gives, so that line-aligned allocations (ArenaAllocateLines)
// fit a block as well as any other.
constexpr size_t kLineSlack = kArenaLineAlignment - kArenaAlignment;

ArenaBlock* NewBlock(uint64_t blockSize) {
  void* memory = std::calloc(1, kHeaderBytes + kLineSlack + blockSize);
  if (memory == nullptr) return nullptr;
  ArenaBlock* block = static_cast<ArenaBlock*>(memory);
  const uintptr_t data = reinterpret_cast<uintptr_t>(memory) + kHeaderBytes;
  block->base = reinterpret_cast<uint8_t*>((data + kArenaLineAlignment - 1) &
                                           ~static_cast<uintptr_t>(kArenaLineAlignment - 1));
  block->used = 0;
  block->capacity = blockSize;
  block->dirty = 0;
  block->touched = 0;
  block->next = nullptr;
  return block;
}

// `alignment` is a power of two, at least kArenaAlignment.
void* TryBlock(ArenaBlock* block, uint64_t size, uint64_t alignment, bool clear) {
  uintptr_t start = reinterpret_cast<uintptr_t>(block->base);
  uintptr_t p = (start + block->used + alignment - 1) & ~(alignment - 1);
  uint64_t end = (p - start) + size;
  if (end > block->capacity || end < size) return nullptr;
  block->used = end;
  const uint64_t offset = p - start;
  if (clear && offset < block->dirty) {
    const uint64_t stale = (end < block->dirty ? end : block->dirty) - offset;
    std::memset(reinterpret_cast<void*>(p), 0, stale);
  }
  if (end > block->dirty) {
    block->dirty = end;
    if (end > block->touched) block->touched = end;
  }
  return reinterpret_cast<void*>(p);
}

// Pages are touched at this step: the smallest page size of the supported
// systems, so that no page of a larger size is missed.
constexpr uint64_t kTouchStep = 4096;

// Touching 64 MiB page by page takes tens of milliseconds, most of it in
// the system's page faults; where the system can back the range with large
// pages (2 MiB on Linux), it takes a few. Only whole large pages inside the
// range are asked for, so nothing outside it becomes resident.
void AskForLargePages(ArenaBlock* block, uint64_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const uintptr_t large = 2u << 20;
  const uintptr_t base = reinterpret_cast<uintptr_t>(block->base);
  const uintptr_t from = (base + block->touched + large - 1) & ~(large - 1);
  const uintptr_t to = (base + bytes) & ~(large - 1);
  // Advice only: where it is refused, touching works page by page.
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

void TouchBlock(ArenaBlock* block, uint64_t bytes) {
  if (bytes > block->capacity) bytes = block->capacity;
  if (bytes <= block->touched) return;
  AskForLargePages(block, bytes);
  // Everything from `touched` on lies beyond `dirty` too, so it is zero:
  // writing a zero changes nothing but makes the page resident.
  volatile uint8_t* base = block->base;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block->base);
  uint64_t offset = block->touched;
  while (offset < bytes) {
    base[offset] = 0;
    const uint64_t nextPage = ((start + offset) / kTouchStep + 1) * kTouchStep - start;
    offset = nextPage;
  }
  block->touched = bytes;
}

// Gives the whole pages of the block's data area from `keep` on back to the
// system, which maps them again, zero-filled, on their next use. False where
// the system offers no way to do that for part of an allocation.
bool GiveBackPagesFrom(ArenaBlock* block, uint64_t keep) {
#if defined(__linux__)
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return false;
  const uintptr_t page = static_cast<uintptr_t>(pageSize);
  const uintptr_t base = reinterpret_cast<uintptr_t>(block->base);
  const uintptr_t from = (base + keep + page - 1) & ~(page - 1);
  const uintptr_t to = (base + block->capacity) & ~(page - 1);
  if (from >= to) return true;  // not one whole page to give back
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) != 0) return false;
  const uint64_t kept = from - base;
  if (block->dirty > kept) block->dirty = kept;
  if (block->touched > kept) block->touched = kept;
  return true;
#else
  (void)block;
  (void)keep;
  return false;
#endif
}

}  // namespace

bool ArenaSetUp(Arena* arena, uint64_t blockSize, uint32_t blockLimit) {
  arena->blockSize = blockSize;
  arena->blockLimit = blockLimit;
  arena->reach.Forget();
  arena->firstBlock = NewBlock(blockSize);
  arena->currentBlock = arena->firstBlock;
  return arena->firstBlock != nullptr;
}

namespace {

void* Allocate(Arena* arena, uint64_t size, uint64_t alignment, bool clear) {
  if (size == 0) {
    // No caller asks for nothing; one that does has a bug worth stopping on.
    std::fprintf(stderr, "%s:%d: assertion failed: size > 0\n", __FILE__, __LINE__);
    std::abort();
  }
  // A fresh block's data area starts on a cache line, so anything up to a
  // block fits one; anything larger can never be served.
  if (size > arena->blockSize) return nullptr;
  ArenaBlock* block = arena->currentBlock;
  if (block == nullptr) return nullptr;
  if (void* p = TryBlock(block, size, alignment, clear)) return p;

  ArenaBlock* next = block->next;
  if (next == nullptr) {
    if (arena->blockLimit != 0 && ArenaBlockCount(arena) >= arena->blockLimit) return nullptr;
    next = NewBlock(arena->blockSize);
    if (next == nullptr) return nullptr;
    block->next = next;
  }
  arena->currentBlock = next;
  return TryBlock(next, size, alignment, clear);
}

}  // namespace

void* ArenaAllocate(Arena* arena, uint64_t size) {
  return Allocate(arena, size, kArenaAlignment, true);
}

void* ArenaAllocateLines(Arena* arena, uint64_t size) {
  return Allocate(arena, size, kArenaLineAlignment, false);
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

uint64_t ArenaReach(const Arena* arena) {
  uint64_t reach = 0;
  for (const ArenaBlock* block = arena->firstBlock; block != nullptr; block = block->next) {
    if (block == arena->currentBlock) return reach + block->used;
    reach += block->capacity;
  }
  return reach;
}

uint64_t ArenaKeptReach(const Arena* arena) { return arena->reach.Largest(); }

void ArenaTouch(Arena* arena, uint64_t bytes) {
  for (ArenaBlock* block = arena->firstBlock; block != nullptr && bytes > 0;
       block = block->next) {
    TouchBlock(block, bytes);
    bytes = bytes > block->capacity ? bytes - block->capacity : 0;
  }
}

void ArenaEndPeriod(Arena* arena) {
  if (arena->firstBlock == nullptr) return;
  arena->reach.EndPeriod(ArenaReach(arena));
  const uint64_t kept = ArenaKeptReach(arena);
  ArenaRewind(arena);

  // The blocks the kept reach lies in stay, the first one always.
  ArenaBlock* last = arena->firstBlock;
  for (uint64_t offset = last->capacity; offset < kept && last->next != nullptr;
       offset += last->capacity) {
    last = last->next;
  }
  FreeChain(last->next);
  last->next = nullptr;

  const uint64_t slack = kept / 2 > kArenaSlackBytes ? kept / 2 : kArenaSlackBytes;
  uint64_t offset = 0;
  for (ArenaBlock** link = &arena->firstBlock; *link != nullptr; link = &(*link)->next) {
    ArenaBlock* block = *link;
    const uint64_t wanted = kept > offset ? kept - offset : 0;
    offset += block->capacity;
    if (block->touched <= wanted + slack || GiveBackPagesFrom(block, wanted)) continue;
    // No way to give back part of the block: all of it goes for a fresh
    // one, and the part still wanted is touched again below.
    ArenaBlock* fresh = NewBlock(arena->blockSize);
    if (fresh == nullptr) continue;
    fresh->next = block->next;
    *link = fresh;
    std::free(block);
  }
  arena->currentBlock = arena->firstBlock;
  ArenaTouch(arena, kept);
}

void ArenaRelease(Arena* arena) {
  FreeChain(arena->firstBlock);
  arena->firstBlock = nullptr;
  arena->currentBlock = nullptr;
}

uint64_t ArenaResidentBytes(const Arena* arena) {
  uint64_t bytes = 0;
  for (ArenaBlock* block = arena->firstBlock; block != nullptr; block = block->next) {
    bytes += block->touched;
  }
  return bytes;
}

size_t ArenaBlockCount(const Arena* arena) {
  size_t n = 0;
  for (ArenaBlock* block = arena->firstBlock; block != nullptr; block = block->next) ++n;
  return n;
}

}  // namespace spanprof
