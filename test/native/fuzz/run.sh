#!/usr/bin/env bash
# Builds the libFuzzer targets of the pure cores with clang (ASan + UBSan)
# and runs each for a bounded time.
# Usage: test/native/fuzz/run.sh [seconds per target, default 20] [target...]
# Targets: int_hash_table arena context_ids export_core profile_frames. Crash inputs are left in
# build/fuzz/<target>/ as crash-*; a target's corpus is kept there between runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
cd "$root"

seconds="${1:-20}"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(int_hash_table arena context_ids export_core profile_frames)

cxx="${FUZZ_CXX:-clang++}"
command -v "$cxx" >/dev/null || { echo "spanprof: $cxx not found (Debian: apt-get install clang)" >&2; exit 1; }
xxhash_dir="$(node scripts/check-deps.js --xxhash-include)"

s=src/native_ext
sources_for() {
  case "$1" in
    int_hash_table) echo "" ;;
    arena) echo "$s/util/arena.cc" ;;
    context_ids) echo "$s/util/context_ids.cc" ;;
    export_core)
      echo "$s/util/arena.cc $s/profiling/storage/activation_index.cc $s/profiling/storage/context_stack.cc" \
           "$s/profiling/profilers/profiler.cc $s/util/context_ids.cc $s/spans/contexts.cc $s/profiling/profilers/trace_id_filters.cc" \
           "$s/spans/switch_handles.cc $s/profiling/export/export_core.cc" \
           "$s/loop/iteration_spans.cc $s/loop/overflow_spans.cc $s/loop/block_log.cc $s/loop/loop_watch.cc $s/metrics/event_loop_lag.cc" ;;
    profile_frames) echo "$s/pprof/profile_frames.cc" ;;
    *) echo "spanprof: unknown fuzz target $1" >&2; exit 1 ;;
  esac
}

out="${FUZZ_OUT:-build/fuzz}"
for target in "${targets[@]}"; do
  dir="$out/$target"
  mkdir -p "$dir/corpus"
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I src -I "$xxhash_dir" -DXXH_INLINE_ALL \
    "test/native/fuzz/${target}_fuzz.cc" $(sources_for "$target") -o "$dir/fuzzer"
  echo "==== fuzzing $target for ${seconds}s"
  (cd "$dir" && ./fuzzer -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix=./ corpus 2>fuzz.log) || {
    tail -40 "$dir/fuzz.log" >&2
    echo "spanprof: fuzz target $target failed; reproduce with $dir/fuzzer $dir/crash-*" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units' "$dir/fuzz.log" | sed "s/^/$target: /"
done
echo "==== fuzz targets passed"
