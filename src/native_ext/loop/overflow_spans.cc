#include "native_ext/loop/overflow_spans.h"

#include <cstring>

namespace spanprof::loop {
namespace {

constexpr uint64_t kIdentityMask = ~uint64_t{0xFFFF};

uint64_t Mix(uint64_t h, const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// All 48 bytes take part: unlike the table's probe hash, equal fingerprints
// mean equal spans, so no byte may be left out.
uint64_t Fingerprint(const char* traceId, const char* spanId) {
  uint64_t h = 0x243F6A8885A308D3ull;
  for (int i = 0; i < 32; i += 8) h = Mix(h, traceId + i);
  h = Mix(h, spanId);
  h = Mix(h, spanId + 8);
  h *= 0xC2B2AE3D27D4EB4Full;
  return h ^ (h >> 31);
}

}  // namespace

void ClearOverflowSpans(OverflowSpans* s) {
  for (int32_t i = 0; i < s->count; ++i) {
    s->slots[s->slotOf[i]] = 0;
    s->ran[i] = false;
  }
  s->count = 0;
  s->ranCount = 0;
}

int32_t FindOrAddOverflowSpan(OverflowSpans* s, const char* traceId, const char* spanId) {
  const uint64_t identity = Fingerprint(traceId, spanId) & kIdentityMask;
  const uint32_t mask = kOverflowSlots - 1;
  // The low bits of the identity pick the slot; the table is never more
  // than half full, so the probe ends.
  for (uint32_t i = static_cast<uint32_t>(identity >> 16) & mask;; i = (i + 1) & mask) {
    const uint64_t slot = s->slots[i];
    if (slot == 0) {
      if (s->count == kMaxOverflowSpans) return -1;
      const int32_t entry = s->count++;
      s->slots[i] = identity | static_cast<uint64_t>(entry + 1);
      s->slotOf[entry] = static_cast<uint16_t>(i);
      s->ran[entry] = false;
      return entry;
    }
    if ((slot & kIdentityMask) == identity) return static_cast<int32_t>(slot & 0xFFFF) - 1;
  }
}

}  // namespace spanprof::loop
