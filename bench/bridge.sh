#!/usr/bin/env bash
# get_all_notes of 10,000 notes through the page bridge against the host's own
# read and JSON writing plus a JSON.parse of the same text in the page, in one
# run under a headless X server. NORVANE_BIN overrides the application; NOTES
# and RUNS the note count and the runs (defaults 10000 and 15).
#   cmake --build --preset default --target norvane seed_notes notes_reply && bench/bridge.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export NORVANE_BIN="${NORVANE_BIN:-$root/build/src/norvane}"
bench_dir="$(dirname "$NORVANE_BIN")/../bench"
for f in "$NORVANE_BIN" "$bench_dir/seed_notes" "$bench_dir/notes_reply"; do
  [[ -x "$f" ]] || { echo "bridge.sh: $f is missing (build norvane, seed_notes and notes_reply)" >&2; exit 1; }
done
if [[ ! -d "$root/tests/e2e/node_modules" ]]; then
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund)
fi
export SPDLOG_LEVEL="${SPDLOG_LEVEL:-error}"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  node "$root/bench/bridge.mjs"
