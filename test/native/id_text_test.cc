/*
 * Feeds Latin-1 strings to ReadOneByteIdText and checks whether their UTF-8 form is accepted as
 * exactly kLength bytes. Both tests go through ReadLatin1, which checks the byte behind the id and
 * hands back the written bytes only for an exact length. One test compares chosen inputs with
 * their expected bytes; the other ends an id with each value from 1 to 255 and decodes it back.
 */
#include "native_ext/spans/id_text.h"

#include <gtest/gtest.h>

#include <string>

#include "native_ext/util/utf8.h"

namespace spanprof {
namespace {

constexpr size_t kLength = 8;

struct Read {
  IdText result;
  std::string bytes;  // the `kLength` bytes written, for an exact length
};

Read ReadLatin1(const std::string& latin1) {
  char buffer[kLength + 1];
  // The fill gives the extra byte at index kLength a known value, so a write past the id shows.
  std::memset(buffer, '#', sizeof buffer);
  const IdText result = ReadOneByteIdText(reinterpret_cast<const uint8_t*>(latin1.data()),
                                          latin1.size(), kLength, buffer);
  EXPECT_EQ(buffer[kLength], '#') << "wrote past the id";
  return {result, result == IdText::kExactLength ? std::string(buffer, kLength) : ""};
}

TEST(ReadOneByteIdText, TakesTheUtf8FormWhenItIsExactlyAnIdLong) {
  struct Case {
    const char* latin1;
    IdText result;
    const char* utf8;
  };
  const Case cases[] = {
      {"abcdefgh", IdText::kExactLength, "abcdefgh"},
      {"00000000", IdText::kExactLength, "00000000"},  // all zeros are tested later
      {"abcdefg", IdText::kOtherLength, ""},
      {"abcdefghi", IdText::kOtherLength, ""},
      {"", IdText::kOtherLength, ""},
      // Characters past ASCII take two bytes each.
      {"abcdefg\xE9", IdText::kOtherLength, ""},               // 8 characters, 9 bytes
      {"abcdef\xE9", IdText::kExactLength, "abcdef\xC3\xA9"},  // 7 characters, 8 bytes
      {"\xE9\xE9\xE9\xE9", IdText::kExactLength, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\x80\xFF" "abcd", IdText::kExactLength, "\xC2\x80\xC3\xBF" "abcd"},
      {"\xE9\xE9\xE9", IdText::kOtherLength, ""},  // 6 bytes
      {"\xE9\xE9\xE9\xE9\xE9", IdText::kOtherLength, ""},
  };
  for (const Case& c : cases) {
    const Read read = ReadLatin1(c.latin1);
    EXPECT_EQ(read.result, c.result) << testing::PrintToString(std::string(c.latin1));
    EXPECT_EQ(read.bytes, c.utf8) << testing::PrintToString(std::string(c.latin1));
  }
}

TEST(ReadOneByteIdText, EveryCharacterEncodesAsValidUtf8) {
  for (int c = 1; c < 256; ++c) {
    // From 0x80 up the last character takes two bytes, so one letter fewer keeps the total at 8.
    const std::string latin1 = std::string(c < 0x80 ? 7 : 6, 'a') + static_cast<char>(c);
    const Read read = ReadLatin1(latin1);
    ASSERT_EQ(read.result, IdText::kExactLength) << c;
    EXPECT_TRUE(IsValidUtf8(read.bytes)) << c;
    // Decoding the last character gives it back.
    const auto* tail = reinterpret_cast<const uint8_t*>(read.bytes.data()) + (c < 0x80 ? 7 : 6);
    // The lead byte gives five bits and the second byte six: C3 A9 is (0x03 << 6) | 0x29 = 0xE9.
    const int decoded = c < 0x80 ? tail[0] : ((tail[0] & 0x1F) << 6) | (tail[1] & 0x3F);
    EXPECT_EQ(decoded, c);
  }
}

}  // namespace
}  // namespace spanprof
