// Decimal text of signed 64-bit values, written into a caller's fixed
// buffer: the nanosecond values of a CPU profile leave the add-on as
// strings, and formatting them must not allocate.
#ifndef SPANPROF_UTIL_DECIMAL_H_
#define SPANPROF_UTIL_DECIMAL_H_

#include <cstddef>
#include <cstdint>

namespace spanprof {

// "-9223372036854775808" is the longest text: 20 characters, plus a NUL.
constexpr size_t kDecimalBufferSize = 21;

// Writes `value` as an optional minus sign and its digits, without leading
// zeros, followed by a NUL; returns the number of characters before the NUL.
size_t FormatDecimal(int64_t value, char (&buffer)[kDecimalBufferSize]);

}  // namespace spanprof

#endif  // SPANPROF_UTIL_DECIMAL_H_
