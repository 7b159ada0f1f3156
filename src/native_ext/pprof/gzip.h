// Gzip compression of an encoded profile, the bytes Node's zlib.gzip gives
// for the same level (the same zlib, window and memory settings). Free of
// engine types, so that it can run on the thread pool.
#ifndef SPANPROF_PPROF_GZIP_H_
#define SPANPROF_PPROF_GZIP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace spanprof::pprof {

// Compresses `length` bytes at `level` (1 to 9) into `out`; false, with
// `out` emptied, when zlib fails (out of memory).
bool GzipBytes(const uint8_t* bytes, size_t length, int level, std::vector<uint8_t>* out);

}  // namespace spanprof::pprof

#endif  // SPANPROF_PPROF_GZIP_H_
