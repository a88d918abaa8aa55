#!/usr/bin/env bash
# Runs a command against a credential store of its own: a private session bus
# with a gnome-keyring daemon whose login keyring is created and unlocked with
# a throw-away password, in temporary XDG folders that go away afterwards.
# No display is passed on, so an unlock prompt can never wait for a person.
#   tests/auth/with_keyring.sh <command> [args...]
set -euo pipefail

for tool in dbus-run-session gnome-keyring-daemon gdbus; do
  command -v "$tool" >/dev/null || { echo "with_keyring.sh: $tool is missing" >&2; exit 1; }
done

base="$(mktemp -d "${TMPDIR:-/tmp}/norvane-keyring-XXXXXX")"
# The keyring daemons outlive their bus: stop every one started for these
# folders, or one that holds the caller's output keeps it open for ever.
# Only shell built-ins read the names: a process started per entry of /proc
# made every test seconds slower, and more so the more ran at once.
stop_daemons() {
  local proc comm
  for proc in /proc/[0-9]*; do
    { read -r comm <"$proc/comm"; } 2>/dev/null || continue
    [ "$comm" = gnome-keyring-d ] || continue
    if { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$base/runtime"; then
      kill "${proc#/proc/}" 2>/dev/null || true
    fi
  done
}
trap 'stop_daemons; rm -rf "$base"' EXIT
mkdir -m 700 "$base/runtime"
mkdir -p "$base/data" "$base/config" "$base/cache"
export XDG_RUNTIME_DIR="$base/runtime" XDG_DATA_HOME="$base/data"
export XDG_CONFIG_HOME="$base/config" XDG_CACHE_HOME="$base/cache"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

# The daemon goes to the background before it owns its name on the bus; a call
# made before then would have the bus start a second daemon with no keyring.
dbus-run-session -- bash -c '
  printf %s norvane-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  for _ in $(seq 100); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
        grep -q true; then
      exec "$@"
    fi
    sleep 0.1
  done
  echo "with_keyring.sh: the keyring daemon did not take its name on the bus" >&2
  exit 1' with_keyring "$@"
