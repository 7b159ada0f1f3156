/*
 * Checks decimal formatting, hex decoding and run titles against literal expected strings. Decimal
 * and Hex wrap the buffer-based converters so that a case can compare whole strings, while the
 * title test calls its formatter directly and reuses one buffer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "native_ext/profiling/runs/runs_title.h"
#include "native_ext/util/decimal.h"
#include "native_ext/util/hex.h"

namespace spanprof {
namespace {

std::string Decimal(int64_t v) {
  char buffer[kDecimalBufferSize];
  const size_t n = FormatDecimal(v, buffer);
  // The returned length excludes the terminator, so n indexes it.
  EXPECT_EQ(buffer[n], '\0');
  return std::string(buffer, n);
}

TEST(DecimalTest, FormatsSignedValues) {
  // INT64_MIN has no positive counterpart in int64_t, so plain negation would overflow; its
  // neighbour can still be negated.
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {10, "10"},
      {-100, "-100"},
      {1700000000123456000, "1700000000123456000"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
      {INT64_MIN + 1, "-9223372036854775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decimal(c.value), c.text) << c.value;
}

// Decodes into 16 bytes, so bytes must not exceed 16, and text must supply two characters per
// byte.
std::string Hex(const char* text, size_t bytes) {
  uint8_t out[16];
  HexToBytes(text, bytes, out);
  std::string s;
  char two[3];
  for (size_t i = 0; i < bytes; ++i) {
    std::snprintf(two, sizeof two, "%02X", out[i]);
    s += two;
  }
  return s;
}

TEST(HexTest, DecodesBothCases) {
  EXPECT_EQ(Hex("0123456789abcdef", 8), "0123456789ABCDEF");
  EXPECT_EQ(Hex("0123456789ABCDEF", 8), "0123456789ABCDEF");
  EXPECT_EQ(Hex("ffffffffffffffff0000000000000001", 16), "FFFFFFFFFFFFFFFF0000000000000001");
}

TEST(HexTest, InvalidCharactersReadAsAllOnes) {
  // Second place invalid: the whole byte is 0xFF. First place invalid: high
  // nibble 0xF, low nibble kept.
  const struct {
    // The invalid characters border the valid ranges: '/' and ':' enclose the digits, '@' and 'G'
    // the uppercase letters, '`' and 'g' the lowercase ones.
    const char* pair;
    const char* byte;
  } cases[] = {{"1z", "FF"}, {"z1", "F1"}, {"zz", "FF"}, {"g0", "F0"}, {"0G", "FF"},
               {"/0", "F0"}, {":0", "F0"}, {"`0", "F0"}, {"@0", "F0"}};
  for (const auto& c : cases) EXPECT_EQ(Hex(c.pair, 1), c.byte) << c.pair;
  EXPECT_EQ(kHexDecodeTable[0], kInvalidHexDigit);
  // 0x80 | '1' is 0xB1: a lookup that dropped the high bit would read it as the digit 1.
  EXPECT_EQ(kHexDecodeTable[0x80 | '1'], kInvalidHexDigit);
}

TEST(RunTitleTest, NameHyphenIndex) {
  char title[kRunTitleBufferSize];
  EXPECT_EQ(FormatRunTitle("cpu", 0, title), 5u);
  EXPECT_STREQ(title, "cpu-0");
  FormatRunTitle("cpu", 1, title);
  EXPECT_STREQ(title, "cpu-1");
  const std::string longest(63, 'n');
  // The 12 is the separating hyphen plus the 11 characters of -2147483648, hence the double hyphen
  // below.
  EXPECT_EQ(FormatRunTitle(longest.c_str(), INT32_MIN, title), 63u + 12u);
  EXPECT_EQ(std::string(title), longest + "--2147483648");
}

}  // namespace
}  // namespace spanprof
