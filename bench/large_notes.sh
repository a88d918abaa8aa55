#!/usr/bin/env bash
# Notes of 1 KB, 100 KB, 1 MB and 10 MB pasted into a note window, under a
# headless X server with a window manager: paste to stored, a key to its frame
# in the note and in the library's search box (from the page's key event and
# from the key's press, which bench/press_keys makes), and a restart, each
# against the 1 KB note (bench/large_notes.mjs).
#   bench/large_notes.sh [build directory]     NORVANE_BIN and PRESS_KEYS override the binaries;
#   LARGE_SIZES (bytes, comma-separated, the first is the baseline), LARGE_KEYS (8),
#   LARGE_KEY_GAP_MS (250) and LARGE_VERBOSE=1 (each key) change the run
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
export NORVANE_BIN="${NORVANE_BIN:-$build/src/norvane}"
export PRESS_KEYS="${PRESS_KEYS:-$build/bench/press_keys}"
[[ -x "$NORVANE_BIN" ]] || { echo "large_notes.sh: no application at $NORVANE_BIN (build it first)" >&2; exit 1; }
[[ -x "$PRESS_KEYS" ]] || { echo "large_notes.sh: no bench/press_keys in $build (build it first)" >&2; exit 1; }
for tool in xclip xdotool sqlite3 openbox; do
  command -v "$tool" >/dev/null || { echo "large_notes.sh: $tool is needed" >&2; exit 1; }
done
if [[ ! -d "$root/tests/e2e/node_modules" ]]; then
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund)
fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  node "$root/bench/large_notes.mjs"
