// Closed span activations filed by 100 ms bucket of run time. The index is a
// chain of pages of 384 buckets; a bucket is a chain of blocks of 64
// activations. Everything lives in the profiler's arena.
#ifndef SPANPROF_PROFILING_ACTIVATION_INDEX_H_
#define SPANPROF_PROFILING_ACTIVATION_INDEX_H_

#include <cstddef>
#include <cstdint>

#include "native_ext/profiling/storage/span_activation.h"
#include "native_ext/util/arena.h"
#include "native_ext/util/line_store.h"

namespace spanprof {

constexpr int64_t kBucketNanos = 100000000;  // 100 ms
constexpr int64_t kBucketsPerPage = 384;
constexpr int64_t kActivationsPerBlock = 64;

// Blocks and pages start on a cache line (ArenaAllocateLines), and so
// does every slot: a filed copy fills one line, which is stored without
// being read first (StoreLine). Neither is cleared when it is made; only
// the counts and links are set.
struct alignas(kLineBytes) ActivationBlock {
  SpanActivation activations[kActivationsPerBlock];
  int64_t count;
  ActivationBlock* next;
  // Kept in a bucket's head block only: the block appends go to, so filing
  // an activation costs the same however long the bucket's chain is.
  ActivationBlock* tail;
};

struct ActivationPage {
  ActivationBlock heads[kBucketsPerPage];
  ActivationPage* nextPage;
};

static_assert(sizeof(SpanActivation) == kLineBytes, "a filed activation fills one line");
static_assert(offsetof(ActivationBlock, activations) == 0 && sizeof(ActivationBlock) % kLineBytes == 0,
              "every slot of a block starts a line");

// Bucket of time `t` in a run that began at `runStart`: signed division,
// truncated toward zero, so times less than 100 ms before the start are in
// bucket 0.
inline int64_t BucketOf(int64_t t, int64_t runStart) {
  return (t - runStart) / kBucketNanos;
}

// Rewinds the arena and places a new empty index of `pages` pages (at least
// one) in it; nullptr when the arena cannot supply the first page. Pages
// beyond the first that cannot be had are left to filing, which adds them
// when it reaches them.
ActivationPage* InitActivationIndex(Arena* arena, size_t pages);

// Number of pages of the index that starts at `firstPage` (0 for none).
size_t ActivationPageCount(const ActivationPage* firstPage);

// Pages up to and including the last one that anything was filed in, at
// least 1 and at most `limit` (only that many are looked at; an index of
// more pages counts as `limit`): what a period as long as this one will file
// into again.
size_t ActivationPagesFiled(const ActivationPage* firstPage, size_t limit);

// Head block of bucket `bucket` for filing into it, adding the pages missing
// up to it. nullptr for a negative bucket, a missing first page, or a page
// that cannot be had.
ActivationBlock* BucketForFiling(Arena* arena, ActivationPage* firstPage, int64_t bucket);

// Head block of bucket `bucket` for reading, or nullptr when nothing was
// ever filed on its page (or the bucket is negative). Never allocates, so an
// export of a long run without span activity costs no memory.
const ActivationBlock* FindBucket(const ActivationPage* firstPage, int64_t bucket);

// Stores a copy of `activation` at the end of the bucket starting at `head`;
// dropped when the chain is full and no block can be had.
void AppendToBucketSlow(Arena* arena, ActivationBlock* head, const SpanActivation& activation);
inline void AppendToBucket(Arena* arena, ActivationBlock* head, const SpanActivation& activation) {
  ActivationBlock* last = head->tail != nullptr ? head->tail : head;
  if (last->count == kActivationsPerBlock) {
    AppendToBucketSlow(arena, head, activation);
    return;
  }
  StoreLine(&last->activations[last->count++], &activation);
}

// The bucket an exit filed into last and the times it holds, so that the
// next exit, which mostly falls into the same 100 ms, files with neither a
// division nor a walk along the pages. Cleared whenever the index is made
// anew; the run start it was found for is checked at every use.
struct FilingCache {
  ActivationBlock* head = nullptr;  // nullptr: nothing cached
  int64_t runStart = 0;
  int64_t from = 0;   // first time (ns) of the bucket
  int64_t until = 0;  // first time past it
};

// Files a copy of the closed activation `a` in every bucket from that of
// its start (bucket 0 for a start before the run) to that of its end.
// Inline for the usual exit, which falls into the cached bucket.
void FileActivationSlow(Arena* arena, ActivationPage* firstPage, int64_t runStart,
                        FilingCache* cache, const SpanActivation& a);
inline void FileActivation(Arena* arena, ActivationPage* firstPage, int64_t runStart,
                           FilingCache* cache, const SpanActivation& a) {
  if (cache->head != nullptr && cache->runStart == runStart && a.startNanos >= cache->from &&
      a.endNanos < cache->until) {
    AppendToBucket(arena, cache->head, a);
    return;
  }
  FileActivationSlow(arena, firstPage, runStart, cache, a);
}

// Calls `visit(const SpanActivation&)` for every activation of a bucket, in
// the order they were appended.
template <typename Visit>
void ForEachInBucket(const ActivationBlock* head, Visit&& visit) {
  for (const ActivationBlock* block = head; block != nullptr; block = block->next) {
    for (int64_t i = 0; i < block->count; ++i) visit(block->activations[i]);
  }
}

}  // namespace spanprof

#endif  // SPANPROF_PROFILING_ACTIVATION_INDEX_H_
