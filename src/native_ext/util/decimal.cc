#include "native_ext/util/decimal.h"

namespace spanprof {

size_t FormatDecimal(int64_t value, char (&buffer)[kDecimalBufferSize]) {
  // The magnitude is taken in unsigned arithmetic, where negating INT64_MIN
  // is defined and gives 2^63.
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) magnitude = 0 - magnitude;

  char digits[kDecimalBufferSize];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);

  size_t length = 0;
  if (value < 0) buffer[length++] = '-';
  while (count > 0) buffer[length++] = digits[--count];
  buffer[length] = '\0';
  return length;
}

}  // namespace spanprof
