#!/usr/bin/env bash
# Total PSS of the application's processes with the library window alone and
# with ten note windows, under a headless X server.
#   bench/window_memory.sh            NORVANE_BIN overrides the binary
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export NORVANE_BIN="${NORVANE_BIN:-$root/build/src/norvane}"
if [[ ! -d "$root/tests/e2e/node_modules" ]]; then
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund)
fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  node "$root/bench/window_memory.mjs"
