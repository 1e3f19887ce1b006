#!/bin/sh
# Runs the keychain test program given as $1 against real Secret Service set-ups, each on a private
# session bus inside a throw-away home folder:
#   1. a bus that can start no services at all (a desktop without a keyring);
#   2. gnome-keyring without a login keyring (storing would need a new keyring's password);
#   3. gnome-keyring whose login keyring is created and unlocked by a piped password.
# Each keyring daemon is stopped by its process id before its bus ends.
set -eu
test_program=$1
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export NO_AT_BRIDGE=1

use_fresh_home() {
  home="$scratch/$1"
  mkdir -p "$home/runtime"
  chmod 700 "$home/runtime"
  export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime"
}

# Starts gnome-keyring with the given options ($1: "unlock" pipes a password), runs the filtered
# tests ($2), stops the daemon and passes on the tests' status.
with_keyring='
  ask_bus() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "$@"
  }
  if [ "$1" = unlock ]; then
    printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  else
    gnome-keyring-daemon --start --components=secrets >/dev/null </dev/null
  fi
  # The daemon claims its names on the bus a moment after it returns.
  tries=0
  until ask_bus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then echo "the keyring never joined the bus" >&2; break; fi
    sleep 0.05
  done
  keyring=$(ask_bus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk "{print \$2}")
  status=0
  "$3" --gtest_filter="$2" || status=$?
  if [ -n "$keyring" ]; then kill "$keyring" 2>/dev/null || true; fi
  exit $status
'

use_fresh_home bare
dbus-run-session --config-file="$here/bare_session_bus.conf" -- "$test_program" --gtest_filter='NoSecretService.*'

use_fresh_home no-login
dbus-run-session -- sh -c "$with_keyring" keyring_test start 'KeyringWithoutLogin.*' "$test_program"

use_fresh_home unlocked
dbus-run-session -- sh -c "$with_keyring" keyring_test unlock 'SecretServiceKeychain.*' "$test_program"
