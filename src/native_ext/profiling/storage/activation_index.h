// Closed span activations filed by 100 ms bucket of run time. The index is a
// chain of pages of 384 buckets; a bucket is a chain of blocks of 64
// activations. Everything lives in the profiler's arena.
#ifndef SPANPROF_PROFILING_ACTIVATION_INDEX_H_
#define SPANPROF_PROFILING_ACTIVATION_INDEX_H_

#include <cstdint>

#include "native_ext/profiling/storage/span_activation.h"
#include "native_ext/util/arena.h"

namespace spanprof {

constexpr int64_t kBucketNanos = 100000000;  // 100 ms
constexpr int64_t kBucketsPerPage = 384;
constexpr int64_t kActivationsPerBlock = 64;

struct ActivationBlock {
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

// Bucket of time `t` in a run that began at `runStart`: signed division,
// truncated toward zero, so times less than 100 ms before the start are in
// bucket 0.
inline int64_t BucketOf(int64_t t, int64_t runStart) {
  return (t - runStart) / kBucketNanos;
}

// Rewinds the arena and places a new empty first page in it; nullptr when
// the arena cannot supply the page.
ActivationPage* InitActivationIndex(Arena* arena);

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
void AppendToBucket(Arena* arena, ActivationBlock* head, const SpanActivation& activation);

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
