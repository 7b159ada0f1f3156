// A span's ids as the bytes an OTLP Link carries, read from the hex text
// that enterContext callers give. Unlike the pprof labels, which print the
// text as stored, a Link must not name a span that was never there: text
// that is not hex, or an id that is all zeros (invalid in OpenTelemetry),
// gives no link.
#ifndef SPANPROF_OTLP_SPAN_LINK_H_
#define SPANPROF_OTLP_SPAN_LINK_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "native_ext/util/hex.h"

namespace spanprof::otlp {

struct SpanLink {
  std::array<uint8_t, 16> traceId{};
  std::array<uint8_t, 8> spanId{};
  bool operator==(const SpanLink&) const = default;
};

// Decodes 2 * N hex characters into N bytes; false when a character is not
// a hex digit or every byte is zero.
template <size_t N>
bool DecodeId(const char* hex, std::array<uint8_t, N>* out) {
  uint8_t any = 0;
  for (size_t k = 0; k < N; ++k) {
    const uint8_t high = kHexDecodeTable[static_cast<uint8_t>(hex[2 * k])];
    const uint8_t low = kHexDecodeTable[static_cast<uint8_t>(hex[2 * k + 1])];
    if ((high | low) == kInvalidHexDigit || high > 0xF || low > 0xF) return false;
    (*out)[k] = static_cast<uint8_t>((high << 4) | low);
    any |= (*out)[k];
  }
  return any != 0;
}

// The link of a span given as 32 and 16 hex characters; false when either
// id is unusable.
inline bool DecodeSpanLink(const char* traceIdHex, const char* spanIdHex, SpanLink* out) {
  return DecodeId(traceIdHex, &out->traceId) && DecodeId(spanIdHex, &out->spanId);
}

}  // namespace spanprof::otlp

#endif  // SPANPROF_OTLP_SPAN_LINK_H_
