#include "native_ext/profiling/storage/activation_index.h"

namespace spanprof {

ActivationPage* InitActivationIndex(Arena* arena) {
  ArenaRewind(arena);
  return static_cast<ActivationPage*>(ArenaAllocate(arena, sizeof(ActivationPage)));
}

ActivationBlock* BucketForFiling(Arena* arena, ActivationPage* firstPage, int64_t bucket) {
  if (bucket < 0 || firstPage == nullptr) return nullptr;
  ActivationPage* page = firstPage;
  for (int64_t k = bucket / kBucketsPerPage; k > 0; --k) {
    if (page->nextPage == nullptr) {
      void* memory = ArenaAllocate(arena, sizeof(ActivationPage));
      if (memory == nullptr) return nullptr;
      page->nextPage = static_cast<ActivationPage*>(memory);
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

void AppendToBucket(Arena* arena, ActivationBlock* head, const SpanActivation& activation) {
  ActivationBlock* last = head->tail != nullptr ? head->tail : head;
  if (last->count == kActivationsPerBlock) {
    void* memory = ArenaAllocate(arena, sizeof(ActivationBlock));
    if (memory == nullptr) return;
    last->next = static_cast<ActivationBlock*>(memory);
    last = last->next;
    head->tail = last;
  }
  last->activations[last->count++] = activation;
}

}  // namespace spanprof
