// Writing a whole 64-byte cache line that is read again only much later (a
// filed record, read at the next export). Where the processor has
// non-temporal stores (x86-64's streaming stores, arm64's store pairs), the
// line goes to memory without being fetched into the cache first and
// without pushing out what the application works on:
// a busy period files megabytes per profiler, far more than the caches
// hold, so fetching each line before overwriting it only doubles the
// traffic. Elsewhere it is a plain copy.
//
// The thread that stores a line reads it back like any other memory; other
// threads never read these records.
#ifndef SPANPROF_UTIL_LINE_STORE_H_
#define SPANPROF_UTIL_LINE_STORE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SPANPROF_HAS_LINE_STREAMING 1
#elif defined(__aarch64__) && !defined(_MSC_VER)
#define SPANPROF_HAS_LINE_PAIR_STREAMING 1
#endif

namespace spanprof {

constexpr size_t kLineBytes = 64;

// Copies the 64 bytes at `from` to `to`, which starts a cache line. The
// last 16 bytes are read as two 8-byte halves: a record's last fields are
// often written just before it is stored (a filed activation's end time),
// and a 16-byte read over an 8-byte field stored a moment ago would wait
// for that store to complete.
inline void StoreLine(void* to, const void* from) {
#if defined(SPANPROF_HAS_LINE_STREAMING)
  const __m128i* source = static_cast<const __m128i*>(from);
  __m128i* target = static_cast<__m128i*>(to);
  _mm_stream_si128(target, _mm_loadu_si128(source));
  _mm_stream_si128(target + 1, _mm_loadu_si128(source + 1));
  _mm_stream_si128(target + 2, _mm_loadu_si128(source + 2));
  const char* tail = static_cast<const char*>(from) + 48;
  const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tail));
  const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tail + 8));
  _mm_stream_si128(target + 3, _mm_unpacklo_epi64(low, high));
#elif defined(SPANPROF_HAS_LINE_PAIR_STREAMING)
  // arm64: read as eight 8-byte words (so no wide read spans a field just
  // stored), written with the non-temporal store-pair instruction.
  uint64_t w[8];
  std::memcpy(w, from, kLineBytes);
  asm volatile(
      "stnp %1, %2, [%0]\n\t"
      "stnp %3, %4, [%0, #16]\n\t"
      "stnp %5, %6, [%0, #32]\n\t"
      "stnp %7, %8, [%0, #48]"
      :
      : "r"(to), "r"(w[0]), "r"(w[1]), "r"(w[2]), "r"(w[3]), "r"(w[4]), "r"(w[5]), "r"(w[6]), "r"(w[7])
      : "memory");
#else
  std::memcpy(to, from, kLineBytes);
#endif
}

}  // namespace spanprof

#endif  // SPANPROF_UTIL_LINE_STORE_H_
