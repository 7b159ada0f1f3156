#include "native_ext/util/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace spanprof {
namespace {

TEST(IsValidUtf8, AcceptsEveryWellFormedLength) {
  for (const char* text : {"", "plain ascii", "caf\xC3\xA9", "\xE2\x82\xAC", "\xEF\xBF\xBD",
                           "\xED\x9F\xBF",       // U+D7FF, just below the surrogates
                           "\xEE\x80\x80",       // U+E000, just above them
                           "\xF0\x9F\x98\x80",   // a pair's character, U+1F600
                           "\xF4\x8F\xBF\xBF"}) {  // U+10FFFF
    EXPECT_TRUE(IsValidUtf8(text)) << text;
  }
  EXPECT_TRUE(IsValidUtf8(std::string_view("a\0b", 3)));
}

TEST(IsValidUtf8, RejectsWhatNoDecoderMayAccept) {
  for (const char* text : {
           "a\xED\xA0\x80" "b",   // lone high surrogate as the engine writes it
           "\xED\xB0\x80",        // lone low surrogate
           "\xED\xA0\xBD\xED\xB8\x80",  // a pair written unit by unit
           "\x80", "\xBF",        // continuation without a lead
           "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",  // overlong
           "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF",              // past U+10FFFF
           "\xC3", "\xE2\x82", "\xF0\x9F\x98",  // cut short at the end
           "\xC3" "a", "\xE2\x82" "a",          // cut short by the next character
       }) {
    EXPECT_FALSE(IsValidUtf8(text)) << testing::PrintToString(std::string(text));
  }
}

}  // namespace
}  // namespace spanprof
