#include "native_ext/pprof/gzip.h"

#include <zlib.h>

#include <climits>

namespace spanprof::pprof {
namespace {

// zlib.gzip's defaults: a 32 KiB window with the gzip wrapper, memory level 8.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemLevel = 8;
constexpr size_t kChunk = 64 * 1024;

}  // namespace

bool GzipBytes(const uint8_t* bytes, size_t length, int level, std::vector<uint8_t>* out) {
  out->clear();
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return false;
  }
  size_t consumed = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    // zlib counts in unsigned int: a very large input is fed in pieces.
    if (stream.avail_in == 0 && consumed < length) {
      const size_t piece = length - consumed < UINT_MAX ? length - consumed : UINT_MAX;
      stream.next_in = const_cast<Bytef*>(bytes + consumed);
      stream.avail_in = static_cast<uInt>(piece);
      consumed += piece;
    }
    const size_t used = out->size();
    out->resize(used + kChunk);
    stream.next_out = out->data() + used;
    stream.avail_out = static_cast<uInt>(kChunk);
    status = deflate(&stream, consumed == length ? Z_FINISH : Z_NO_FLUSH);
    out->resize(used + kChunk - stream.avail_out);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) break;
  }
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    out->clear();
    return false;
  }
  return true;
}

}  // namespace spanprof::pprof
