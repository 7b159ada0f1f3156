// CHECK for the fuzz targets: a failed condition aborts, which libFuzzer
// reports as a crash and saves the input for.
#ifndef SPANPROF_TEST_NATIVE_FUZZ_FUZZ_CHECK_H_
#define SPANPROF_TEST_NATIVE_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define CHECK(cond)                                                                  \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

#endif  // SPANPROF_TEST_NATIVE_FUZZ_FUZZ_CHECK_H_
