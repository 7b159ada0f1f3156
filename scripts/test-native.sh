#!/usr/bin/env bash
# Builds and runs the C++ unit tests of the add-on's pure cores.
# Usage: scripts/test-native.sh [--sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."

command -v cmake >/dev/null || { echo "spanprof: cmake not found; install it (Debian: apt-get install cmake)" >&2; exit 1; }
if [ ! -e /usr/include/gtest/gtest.h ] && [ ! -e /usr/local/include/gtest/gtest.h ]; then
  echo "spanprof: GoogleTest not found; install it (Debian: apt-get install libgtest-dev)" >&2
  exit 1
fi

dir=build/native-tests
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then dir=build/native-tests-asan; sanitize=ON; fi

cmake -S test/native -B "$dir" -DSANITIZE="$sanitize" >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
"$dir/native_tests" --gtest_brief=1
