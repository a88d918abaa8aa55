#!/usr/bin/env bash
# End-to-end tests of the built application: a headless X server and a
# private session bus around node's test runner; each test starts its own
# WebKitWebDriver and application with XDG folders of its own.
#   tests/e2e/run.sh [test files...]      NORVANE_BIN overrides the binary
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
export NORVANE_BIN="${NORVANE_BIN:-$root/build/src/norvane}"
if [[ ! -x "$NORVANE_BIN" ]]; then
  echo "run.sh: no application at $NORVANE_BIN (build it first)" >&2
  exit 1
fi
for tool in WebKitWebDriver xvfb-run dbus-run-session node npm; do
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
# Not a caller's session: the tests make their own XDG folders.
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
  node --test --test-concurrency=1 "$@"
