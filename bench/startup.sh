#!/usr/bin/env bash
# Start-up of norvane against the bare web-view program with the same page,
# both built from this tree: launch to the library window's first paint,
# alternating runs, medians and their ratio.
#   bench/startup.sh [build directory] [runs]     (defaults: build, 15)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-15}"
for f in "$build/bench/startup_bench" "$build/bench/bare_webview" "$build/src/norvane"; do
  [[ -x "$f" ]] || { echo "startup.sh: $f is missing (build the startup_bench target)" >&2; exit 1; }
done

# Temporary XDG folders: both programs keep their web-view data there.
tmp="$(mktemp -d "${TMPDIR:-/tmp}/norvane-startup-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
for d in data cache config runtime; do mkdir -m 700 "$tmp/$d"; done
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime" SPDLOG_LEVEL=""

dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  "$build/bench/startup_bench" --runs "$runs" "$build/src/norvane" "$build/bench/bare_webview"
