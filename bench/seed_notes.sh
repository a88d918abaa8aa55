#!/usr/bin/env bash
# Writes <count> notes into <xdg-data-home>/com.kovrelteam.norvane-notes/notes.db
# (a third checklists of three or five items, some of them still empty, the
# rest text notes), creating the folder and the database as the application
# would. The application must not be running on that folder.
#   bench/seed_notes.sh <xdg-data-home> <count> [build directory]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[[ $# -ge 2 ]] || { echo "usage: bench/seed_notes.sh <xdg-data-home> <count> [build directory]" >&2; exit 2; }
build="${3:-$root/build}"
if [[ ! -x "$build/bench/seed_notes" ]]; then
  cmake --build "$build" --target seed_notes >&2
fi
exec "$build/bench/seed_notes" "$1" "$2"
