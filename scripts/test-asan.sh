#!/usr/bin/env bash
# Runs the JavaScript suite against an AddressSanitizer + UndefinedBehavior-
# Sanitizer build of the add-on loaded into the stock `node` (the sanitizer
# runtimes are preloaded), then the C++ unit tests built with the same
# sanitizers.
#
# Everything is built in a private copy of the tree, so the regular build in
# build/ is left alone (and a rebuild there cannot pull files away mid-run). Leak detection stays off for node (the runtime itself
# does not free everything at exit); the C++ tests keep it on, with only the
# arena blocks suppressed, which live for the whole process by design.
#
# Usage: scripts/test-asan.sh [--js-only | --native-only] [test files...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

run_js=1
run_native=1
case "${1:-}" in
  --js-only) run_js=1; run_native=0; shift ;;
  --native-only) run_js=0; run_native=1; shift ;;
esac

cxx="${CXX:-g++}"
libasan="$("$cxx" -print-file-name=libasan.so)"
libubsan="$("$cxx" -print-file-name=libubsan.so)"
for lib in "$libasan" "$libubsan"; do
  if [ ! -e "$lib" ]; then
    echo "spanprof: sanitizer runtime not found ($lib); install the compiler's libasan/libubsan" >&2
    exit 1
  fi
done

supp="$root/test/fixtures/robust-lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
start=$(date +%s)

[ -d node_modules/nan ] || npm install --no-audit --no-fund --ignore-scripts >/dev/null
tree="$(mktemp -d "${TMPDIR:-/tmp}/spanprof-asan.XXXXXX")"
trap 'rm -rf "$tree"' EXIT
tar --exclude=./build --exclude=./node_modules --exclude=./.git -cf - . | tar -C "$tree" -xf -
ln -s "$root/node_modules" "$tree/node_modules"

if [ "$run_js" = 1 ]; then
  echo "==== sanitizer build of the add-on ($(node --version))"
  (cd "$tree" && npx --no-install node-gyp rebuild --sanitize=true >"$tree/build.log" 2>&1) || {
    tail -40 "$tree/build.log" >&2
    exit 1
  }
  if ! nm -D "$tree/build/Release/spanprof.node" | grep __asan_init >/dev/null; then
    echo "spanprof: the add-on was built without AddressSanitizer" >&2
    exit 1
  fi

  echo "==== JavaScript suite under ASan + UBSan"
  files=("$@")
  [ "${#files[@]}" -gt 0 ] || files=(test/*.test.js)
  (
    cd "$tree"
    export LD_PRELOAD="$libasan:$libubsan${LD_PRELOAD:+:$LD_PRELOAD}"
    export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=0"
    node --test --test-concurrency="${SPANPROF_TEST_CONCURRENCY:-4}" "${files[@]}"
  )
fi

if [ "$run_native" = 1 ]; then
  echo "==== C++ unit tests under ASan + UBSan"
  LSAN_OPTIONS="suppressions=$supp:print_suppressions=0" \
    ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" \
    bash "$tree/scripts/test-native.sh" --sanitize
fi

echo "==== sanitizer run passed in $(( $(date +%s) - start )) s"
