#!/usr/bin/env bash
# The library window at 10,000 notes against 10 notes, under a headless X
# server: search keystroke and save to card, each to its next frame, and the
# web process's memory (bench/library_scale.mjs).
#   bench/library_scale.sh [build directory]     NORVANE_BIN overrides the binary;
#   LIBRARY_NOTES (10000), LIBRARY_SAVES (5), LIBRARY_QUERY ("bridge") and
#   LIBRARY_VERBOSE=1 (each keystroke and save) change the run
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
export NORVANE_BIN="${NORVANE_BIN:-$build/src/norvane}"
export NORVANE_SEED_NOTES="${NORVANE_SEED_NOTES:-$build/bench/seed_notes}"
[[ -x "$NORVANE_BIN" ]] || { echo "library_scale.sh: no application at $NORVANE_BIN (build it first)" >&2; exit 1; }
if [[ ! -x "$build/bench/seed_notes" ]]; then
  cmake --build "$build" --target seed_notes >&2
fi
if [[ ! -d "$root/tests/e2e/node_modules" ]]; then
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund)
fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  node "$root/bench/library_scale.mjs"
