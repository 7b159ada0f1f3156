#include "native_ext/profiling/storage/activation_index.h"

namespace spanprof {

namespace {

// An empty page: every bucket's head without activations or further blocks.
// Only those fields are written, one line per bucket, instead of clearing
// all 1.6 MB; the slots are written before they are counted.
ActivationPage* NewPage(Arena* arena) {
  auto* page = static_cast<ActivationPage*>(ArenaAllocateLines(arena, sizeof(ActivationPage)));
  if (page == nullptr) return nullptr;
  for (ActivationBlock& head : page->heads) {
    head.count = 0;
    head.next = nullptr;
    head.tail = nullptr;
  }
  page->nextPage = nullptr;
  return page;
}

}  // namespace

ActivationPage* InitActivationIndex(Arena* arena, size_t pages) {
  ArenaRewind(arena);
  ActivationPage* first = NewPage(arena);
  ActivationPage* last = first;
  for (size_t k = 1; k < pages && last != nullptr; ++k) {
    last->nextPage = NewPage(arena);
    last = last->nextPage;
  }
  return first;
}

size_t ActivationPagesFiled(const ActivationPage* firstPage, size_t limit) {
  size_t filed = 1;
  size_t k = 1;
  const ActivationPage* page = firstPage;
  for (; page != nullptr && k <= limit; page = page->nextPage, ++k) {
    for (const ActivationBlock& head : page->heads) {
      if (head.count != 0) {
        filed = k;
        break;
      }
    }
  }
  // Pages beyond those made ready at the last reset (never more than the
  // limit) were added by filing that reached them.
  return page != nullptr ? limit : filed;
}

size_t ActivationPageCount(const ActivationPage* firstPage) {
  size_t pages = 0;
  for (const ActivationPage* page = firstPage; page != nullptr; page = page->nextPage) ++pages;
  return pages;
}

ActivationBlock* BucketForFiling(Arena* arena, ActivationPage* firstPage, int64_t bucket) {
  if (bucket < 0 || firstPage == nullptr) return nullptr;
  ActivationPage* page = firstPage;
  for (int64_t k = bucket / kBucketsPerPage; k > 0; --k) {
    if (page->nextPage == nullptr) {
      ActivationPage* added = NewPage(arena);
      if (added == nullptr) return nullptr;
      page->nextPage = added;
    }
    page = page->nextPage;
  }
  return &page->heads[bucket % kBucketsPerPage];
}

const ActivationBlock* FindBucket(const ActivationPage* firstPage, int64_t bucket) {
  if (bucket < 0) return nullptr;
  const ActivationPage* page = firstPage;
  for (int64_t k = bucket / kBucketsPerPage; k > 0 && page != nullptr; --k) page = page->nextPage;
  return page == nullptr ? nullptr : &page->heads[bucket % kBucketsPerPage];
}

void AppendToBucketSlow(Arena* arena, ActivationBlock* head, const SpanActivation& activation) {
  ActivationBlock* last = head->tail != nullptr ? head->tail : head;
  // Only the block's header needs clearing: a slot is written before it is
  // counted.
  void* memory = ArenaAllocateLines(arena, sizeof(ActivationBlock));
  if (memory == nullptr) return;
  last->next = static_cast<ActivationBlock*>(memory);
  last = last->next;
  last->count = 0;
  last->next = nullptr;
  last->tail = nullptr;
  head->tail = last;
  StoreLine(&last->activations[last->count++], &activation);
}

void FileActivationSlow(Arena* arena, ActivationPage* firstPage, int64_t runStart,
                        FilingCache* cache, const SpanActivation& a) {
  int64_t bucket = BucketOf(a.startNanos, runStart);
  if (bucket < 0) bucket = 0;
  const int64_t last = BucketOf(a.endNanos, runStart);
  for (; bucket <= last; ++bucket) {
    ActivationBlock* head = BucketForFiling(arena, firstPage, bucket);
    if (head == nullptr) continue;
    AppendToBucket(arena, head, a);
    if (bucket == last) {
      // Division truncates toward zero, so bucket 0 also holds the times
      // up to 100 ms before the run's start.
      cache->head = head;
      cache->runStart = runStart;
      cache->from = runStart + (last == 0 ? 1 - kBucketNanos : last * kBucketNanos);
      cache->until = runStart + (last + 1) * kBucketNanos;
    }
  }
}

}  // namespace spanprof
