#!/usr/bin/env bash
# Runs a command against a credential store of its own: a private session bus
# with a gnome-keyring daemon whose login keyring is created and unlocked with
# a throw-away password, in temporary XDG folders that go away afterwards.
# No display is passed on, so an unlock prompt can never wait for a person.
#   tests/auth/with_keyring.sh <command> [args...]
set -euo pipefail

for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "with_keyring.sh: $tool is missing" >&2; exit 1; }
done

base="$(mktemp -d "${TMPDIR:-/tmp}/norvane-keyring-XXXXXX")"
trap 'rm -rf "$base"' EXIT
mkdir -m 700 "$base/runtime"
mkdir -p "$base/data" "$base/config" "$base/cache"
export XDG_RUNTIME_DIR="$base/runtime" XDG_DATA_HOME="$base/data"
export XDG_CONFIG_HOME="$base/config" XDG_CACHE_HOME="$base/cache"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

dbus-run-session -- bash -c '
  printf %s norvane-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' with_keyring "$@"
