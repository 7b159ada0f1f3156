/*
 * Compresses generated buffers with GzipBytes and unpacks them with zlib's inflate, expecting the
 * input back. A second test checks that a refused level reports failure and empties the output.
 */
#include "native_ext/pprof/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace spanprof::pprof {
namespace {

std::vector<uint8_t> Gunzip(const std::vector<uint8_t>& gz) {
  z_stream s{};
  // Adding 16 to the window bits makes zlib accept only the gzip wrapper, so a raw deflate stream
  // would not inflate.
  EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
  std::vector<uint8_t> out(1 << 20);
  s.next_in = const_cast<Bytef*>(gz.data());
  s.avail_in = static_cast<uInt>(gz.size());
  std::vector<uint8_t> all;
  int status;
  // Z_OK means more output may follow; the end of the stream or an error stops the loop, and the
  // check below tells them apart.
  do {
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    status = inflate(&s, Z_NO_FLUSH);
    all.insert(all.end(), out.data(), out.data() + (out.size() - s.avail_out));
  } while (status == Z_OK);
  EXPECT_EQ(status, Z_STREAM_END);
  inflateEnd(&s);
  return all;
}

TEST(GzipTest, RoundTripsAtEveryLevelAndSize) {
  // Sizes around the output chunk, and a profile-like mix of repeats and noise.
  uint32_t x = 12345;
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{300000}}) {
    std::vector<uint8_t> input(size);
    for (size_t i = 0; i < size; ++i) {
      x = x * 1103515245u + 12345u;
      input[i] = i % 7 == 0 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>(i % 13);
    }
    for (int level : {1, 6, 9}) {
      std::vector<uint8_t> gz;
      ASSERT_TRUE(GzipBytes(input.data(), input.size(), level, &gz)) << size << " " << level;
      // A gzip member has a 10-byte header and an 8-byte trailer, so even empty input gives 18
      // bytes or more.
      ASSERT_GE(gz.size(), 18u);
      EXPECT_EQ(gz[0], 0x1f);
      EXPECT_EQ(gz[1], 0x8b);
      EXPECT_EQ(Gunzip(gz), input) << size << " " << level;
    }
  }
}

TEST(GzipTest, AnInvalidLevelFailsAndLeavesNothing) {
  const uint8_t bytes[3] = {1, 2, 3};
  // Starts non-empty, so the check below proves that the failed call cleared it.
  std::vector<uint8_t> gz = {9, 9};
  EXPECT_FALSE(GzipBytes(bytes, sizeof bytes, 42, &gz));
  EXPECT_TRUE(gz.empty());
}

}  // namespace
}  // namespace spanprof::pprof
