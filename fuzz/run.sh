#!/usr/bin/env bash
# Builds the host commands' fuzz target with clang (the `asan` preset, ASan +
# UBSan) and runs it for SECONDS (default 60), starting from the seed calls in
# fuzz/seeds.txt and the corpus kept from earlier runs in build-asan/fuzz/corpus.
# Further arguments go to libFuzzer. A crash, a hang (an input running longer
# than 10 s) or a broken check leaves its input in build-asan/fuzz/ and makes
# this script fail.
#
#   fuzz/run.sh            # about a minute
#   fuzz/run.sh 3600 -max_len=8192
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true

cmake --preset asan >/dev/null
cmake --build --preset asan -j "${NORVANE_FUZZ_BUILD_JOBS:-4}" --target dispatcher_fuzz

out=build-asan/fuzz
rm -rf "$out/seeds"
mkdir -p "$out/seeds" "$out/corpus"
# One file per seed line: the command name, a newline, the argument object.
n=0
while IFS= read -r line; do
  case "$line" in '#'* | '') continue ;; esac
  n=$((n + 1))
  printf '%s\n%s' "${line%%$'\t'*}" "${line#*$'\t'}" >"$out/seeds/$(printf 'seed-%03d' "$n")"
done <fuzz/seeds.txt

# An input's share of the mutations shrinks with the time it takes to run
# (-entropic_scale_per_exec_time), so that the deep nesting plans, a few
# times slower than a plain call in this tree, do not take up the run.

# Symbolised stack traces in the report of a failure.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-19/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
fi
fuzz=(env ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" SPDLOG_LEVEL="${SPDLOG_LEVEL:-error}"
  "$out/dispatcher_fuzz" "$out/corpus" "$out/seeds"
  -dict=fuzz/dispatcher.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096
  -entropic_scale_per_exec_time=1 -artifact_prefix="$out/" -print_final_stats=1 "$@")

# On a terminal libFuzzer reports as it goes; elsewhere (the test run) its
# progress lines go to a log, and only the outcome is shown.
if [ -t 1 ]; then
  exec "${fuzz[@]}"
fi
log="$out/fuzz.log"
if "${fuzz[@]}" >"$log" 2>&1; then
  grep -E '^(Done|stat::)' "$log"
  echo "dispatcher_fuzz: clean after $seconds s (log: $log)"
else
  status=$?
  tail -n 80 "$log"
  echo "dispatcher_fuzz: FAILED with status $status (log: $log, inputs: $out/crash-*, $out/timeout-*)"
  exit "$status"
fi
