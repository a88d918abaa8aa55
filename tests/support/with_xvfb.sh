#!/usr/bin/env bash
# Runs a command on a headless X server of its own. The server picks a free
# display itself (-displayfd) and reports it once it accepts clients, so
# servers started at the same moment by other tests never take the same one.
#   tests/support/with_xvfb.sh <command> [args...]
set -euo pipefail
displayfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$displayfile"' EXIT
for _ in $(seq 200); do
  [[ -s "$displayfile" ]] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "with_xvfb.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[[ -s "$displayfile" ]] || { echo "with_xvfb.sh: Xvfb did not report its display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$displayfile")"
status=0
"$@" || status=$?
exit "$status"
