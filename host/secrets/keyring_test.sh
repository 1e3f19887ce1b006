#!/bin/sh
# Runs the keychain test program given as $1 against a real Secret Service: a private session bus
# with gnome-keyring, whose login keyring is created and unlocked by a piped password, all inside a
# throw-away home folder. The keyring daemon is stopped by its process id before the bus ends.
set -eu
test_program=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -m 700 "$scratch/runtime"
export HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY

dbus-run-session -- sh -c '
  ask_bus() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@"
  }
  printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  keyring=$(ask_bus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.gnome.keyring | awk "{print \$2}")
  # The daemon claims the Secret Service name a moment after it returns.
  tries=0
  until ask_bus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then echo "the keyring never joined the bus" >&2; break; fi
    sleep 0.05
  done
  status=0
  "$1" || status=$?
  if [ -n "$keyring" ]; then kill "$keyring" 2>/dev/null || true; fi
  exit $status
' keyring_test "$test_program"
