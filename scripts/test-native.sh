#!/usr/bin/env bash
# Builds and runs the C++ unit tests of the add-on's pure cores.
# Usage: scripts/test-native.sh [--sanitize]
#
# They need cmake, GoogleTest and zlib's header (the gzip core links zlib).
# When one is missing and the script runs as root on a system with apt-get
# (CI, fresh Debian/Ubuntu machines), it installs them; anywhere else it
# fails with one line naming the packages for this platform. The tests are never skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

have_header() {
  local dir
  for dir in /usr/include /usr/local/include /opt/homebrew/include; do
    [ -e "$dir/$1" ] && return 0
  done
  return 1
}

# The package manager whose package names the message gives: apt-get on
# Debian and Ubuntu, brew on macOS, dnf on Fedora and RHEL.
package_manager() {
  local id=""
  if [ "$(uname -s)" = Darwin ]; then echo brew; return; fi
  # shellcheck disable=SC1091
  [ -r /etc/os-release ] && id="$(. /etc/os-release && echo "${ID:-} ${ID_LIKE:-}")"
  case " $id " in
    *" debian "* | *" ubuntu "*) echo apt-get ;;
    *" fedora "* | *" rhel "*) echo dnf ;;
  esac
}

package_name() {
  case "$1:$2" in
    *:cmake) echo cmake ;;
    apt-get:gtest) echo libgtest-dev ;;
    brew:gtest) echo googletest ;;
    dnf:gtest) echo gtest-devel ;;
    *:gtest) echo GoogleTest ;;
    apt-get:zlib) echo zlib1g-dev ;;
    brew:zlib) echo zlib ;;
    dnf:zlib) echo zlib-devel ;;
    *:zlib) echo zlib ;;
  esac
}

missing=()
command -v cmake >/dev/null || missing+=(cmake)
have_header gtest/gtest.h || missing+=(gtest)
have_header zlib.h || missing+=(zlib)
if [ "${#missing[@]}" -gt 0 ]; then
  can_install=0
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then can_install=1; fi
  manager=apt-get
  [ "$can_install" = 1 ] || manager="$(package_manager)"
  packages=()
  for tool in "${missing[@]}"; do packages+=("$(package_name "$manager" "$tool")"); done
  if [ "$can_install" = 1 ]; then
    echo "==== installing ${packages[*]} for the C++ unit tests" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${packages[@]}" >/dev/null
  else
    hint="install ${packages[*]}"
    [ -z "$manager" ] || hint="run: $manager install ${packages[*]}"
    echo "spanprof: the C++ unit tests need cmake, GoogleTest and zlib; $hint" >&2
    exit 1
  fi
fi

dir=build/native-tests
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then dir=build/native-tests-asan; sanitize=ON; fi

cmake -S test/native -B "$dir" -DSANITIZE="$sanitize" >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
"$dir/native_tests" --gtest_brief=1
