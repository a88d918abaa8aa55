#!/usr/bin/env bash
# End-to-end tests of the built application. Each test file runs on an X
# server and a session bus of its own, so that nothing one file leaves behind
# (a window manager, an application, a driver) meets the next; each test
# starts its own WebKitWebDriver and application with XDG folders of its own.
#   tests/e2e/run.sh [test files...]      NORVANE_BIN overrides the binary
# Time limits: a driver command (lib/app.mjs), a test (lib/time-limits.mjs,
# NORVANE_E2E_TEST_TIMEOUT_MS), a file (FILE_LIMIT_S below); whatever a file
# leaves running is stopped before the next one starts.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
FILE_LIMIT_S=300

# One file, inside its own session bus: a fresh X server, then node's runner.
if [[ "${1:-}" == "--one" ]]; then
  file="$2"
  displayfile="$(mktemp)"
  # -displayfd takes a free display number and writes it once the server
  # accepts clients: no race with other X servers starting on this machine.
  # No key repeats itself, however long a test holds it down.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -r 3>"$displayfile" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 200); do
    [[ -s "$displayfile" ]] && break
    kill -0 "$xvfb" 2>/dev/null || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
    sleep 0.05
  done
  [[ -s "$displayfile" ]] || { echo "run.sh: Xvfb did not report its display" >&2; kill "$xvfb"; exit 1; }
  export DISPLAY=":$(head -n1 "$displayfile")"
  rm -f "$displayfile"
  # The server resets, refusing connections for a moment, whenever its last
  # client leaves (as between two tests); one idle client keeps it from that.
  xprop -root -spy _NORVANE_E2E_HOLD >/dev/null 2>&1 &
  holder=$!
  status=0
  node --import ./lib/time-limits.mjs --test --test-force-exit \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="${NORVANE_E2E_TAP:-/dev/null}" \
    --test-timeout=$((FILE_LIMIT_S * 1000)) "$file" || status=$?
  kill "$holder" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  exit "$status"
fi

root="$(cd "$here/../.." && pwd)"
export NORVANE_BIN="${NORVANE_BIN:-$root/build/src/norvane}"
if [[ ! -x "$NORVANE_BIN" ]]; then
  echo "run.sh: no application at $NORVANE_BIN (build it first)" >&2
  exit 1
fi
for tool in WebKitWebDriver Xvfb dbus-run-session timeout node npm; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done

cd "$here"
if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi

# Screenshots and other artefacts of the run (git-ignored).
export NORVANE_E2E_OUT="${NORVANE_E2E_OUT:-$here/out}"
mkdir -p "$NORVANE_E2E_OUT"

if [[ $# -eq 0 ]]; then
  set -- tests/*.test.mjs
fi

# The processes of one file carry its mark in their environment; those still
# running after the file ended are stopped by pid.
marked() {
  grep -lsxzF "NORVANE_E2E_RUN=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
}
# Waits up to $2 tenths of a second for the marked processes to end.
await_unmarked() {
  for _ in $(seq "$2"); do
    [[ -z "$(marked "$1")" ]] && return 0
    sleep 0.1
  done
  [[ -z "$(marked "$1")" ]]
}
stop_marked() {
  await_unmarked "$1" 20 && return 0
  local pids
  pids="$(marked "$1")"
  echo "run.sh: stopping what $2 left running:" $(ps -o comm= -p "${pids//$'\n'/,}" 2>/dev/null) >&2
  kill -TERM $pids 2>/dev/null || true
  kill -CONT $pids 2>/dev/null || true
  await_unmarked "$1" 20 && return 0
  kill -KILL $(marked "$1") 2>/dev/null || true
}

# Files run in lanes, NORVANE_E2E_JOBS at a time (two by default, one on a
# single core): each has its own X server, session bus, homes and ports, so
# lanes meet only on the processor. A file's output is printed whole when it
# ends, so that lanes do not interleave.
jobs="${NORVANE_E2E_JOBS:-$(( $(nproc) > 1 ? 2 : 1 ))}"
results="$(mktemp -d)"
run_stamp="$$-$RANDOM"

# Runs one file in the background lane; its status, TAP record and output go
# under $results/<n>.
run_file() {
  local n="$1" file="$2" mark="$run_stamp-$1-$(basename "$2")" status=0
  echo "$mark" >"$results/$n.mark"
  # Not a caller's session: the tests make their own XDG folders. On expiry
  # only its child is signalled, and the rest goes by its mark.
  NORVANE_E2E_TAP="$results/$n.tap" NORVANE_E2E_RUN="$mark" timeout --kill-after=10 $((FILE_LIMIT_S + 30)) \
    dbus-run-session -- "$here/run.sh" --one "$file" </dev/null >"$results/$n.out" 2>&1 || status=$?
  if [[ $status -eq 124 || $status -eq 137 ]]; then
    echo "run.sh: $file did not end within its limit and was stopped" >>"$results/$n.out"
  fi
  stop_marked "$mark" "$file" 2>>"$results/$n.out"
  echo "$status" >"$results/$n.status"
  flock "$results/print.lock" cat "$results/$n.out"
}

stop_all() {
  local m
  for m in "$results"/*.mark; do
    [[ -f "$m" ]] && stop_marked "$(cat "$m")" "the interrupted file"
  done
}
trap 'kill $(jobs -p) 2>/dev/null; stop_all; exit 130' INT TERM

files=("$@")
running=0
for n in "${!files[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_file "$n" "${files[$n]}" &
  running=$((running + 1))
done
wait

# How many lines of TAP record $2 start with $1; none for a file that left no
# record (one that did not start, or was not found).
tap_count() {
  local n
  n="$(grep -c -- "$1" "$2" 2>/dev/null)" || true
  echo "${n:-0}"
}

failed=()
passed_tests=0
failed_tests=0
for n in "${!files[@]}"; do
  file="${files[$n]}"
  status="$(cat "$results/$n.status" 2>/dev/null || echo 1)"
  # The runner's own totals may be cut off by its forced exit: count the
  # top-level results of its TAP record instead.
  passed_tests=$((passed_tests + $(tap_count '^ok ' "$results/$n.tap")))
  file_failed=$(tap_count '^not ok ' "$results/$n.tap")
  # A file that ended before its runner's summary counts as one failure.
  [[ $status -ne 0 && $file_failed -eq 0 ]] && file_failed=1
  failed_tests=$((failed_tests + file_failed))
  [[ $status -eq 0 ]] || failed+=("$file")
done

# What each failed test said, again at the end, where a reader of the run's
# last lines finds it: its name, where it stands and its error (not its stack).
for n in "${!files[@]}"; do
  grep -qs '^ *not ok ' "$results/$n.tap" || continue
  echo "run.sh: what failed in ${files[$n]}:"
  awk '/^ *not ok /{show=1; skip=0}
       show && /^ *stack:/{skip=1}
       show && !skip {print}
       show && /^ *\.\.\.$/{show=0; skip=0}' "$results/$n.tap"
done

rm -rf "$results"
echo "run.sh: ${#files[@]} test files, ${#failed[@]} failed${failed[*]:+: ${failed[*]}}"
echo "e2e: $passed_tests passed, $failed_tests failed"
[[ ${#failed[@]} -eq 0 ]]
