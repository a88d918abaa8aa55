#!/usr/bin/env bash
# Launch to the library listing every note, 10,000 notes against an empty
# store, in alternating runs under a headless X server; prints both medians
# and their ratio. NORVANE_BIN overrides the application; NOTES and RUNS the
# note count and the measured runs of each (defaults 10000 and 5).
#   cmake --build --preset default --target norvane seed_notes && bench/library_launch.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export NORVANE_BIN="${NORVANE_BIN:-$root/build/src/norvane}"
bench_dir="$(dirname "$NORVANE_BIN")/../bench"
for f in "$NORVANE_BIN" "$bench_dir/seed_notes"; do
  [[ -x "$f" ]] || { echo "library_launch.sh: $f is missing (build norvane and seed_notes)" >&2; exit 1; }
done
if [[ ! -d "$root/tests/e2e/node_modules" ]]; then
  (cd "$root/tests/e2e" && npm ci --no-audit --no-fund)
fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  node "$root/bench/library_launch.mjs"
