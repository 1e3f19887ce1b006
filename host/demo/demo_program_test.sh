#!/usr/bin/env bash
# The program itself: `veltrin --demo --serve` signs in to its fake, serves the interface on
# loopback, and on SIGINT stops cleanly and removes its temporary data folder.
#   demo_program_test.sh PATH_TO_VELTRIN
set -euo pipefail
program="$1"
scratch="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
pid=""
mkdir "$scratch/tmp"

TMPDIR="$scratch/tmp" "$program" --demo --serve --demo-messages 50 >"$scratch/out" 2>"$scratch/err" &
pid=$!

# The sign-in line (standard error) and the URL (standard output), within a minute on a busy machine.
for _ in $(seq 600); do
  if grep -q "signed in after" "$scratch/err" && grep -q "^http://127.0.0.1:" "$scratch/out"; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program ended early:"; cat "$scratch/err"; exit 1
  fi
  sleep 0.1
done
grep -q "demo mailbox of alex@hollowpine.example signed in after" "$scratch/err" || { cat "$scratch/err"; exit 1; }
url="$(head -n 1 "$scratch/out")"
case "$url" in http://127.0.0.1:*/\?secret=*) ;; *) echo "unexpected URL line: $url"; exit 1 ;; esac

# While it runs, its data folder is a fresh temporary one holding the signed-in account's stores.
folders=("$scratch"/tmp/veltrin-demo-*)
[ "${#folders[@]}" -eq 1 ] && [ -f "${folders[0]}/data/global.db" ] && [ -f "${folders[0]}/data/veltrin.db" ] ||
  { echo "no demo data folder with stores under $scratch/tmp"; ls -R "$scratch/tmp"; exit 1; }

kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "exit status $status"; cat "$scratch/err"; exit 1; }
leftovers="$(ls -A "$scratch/tmp")"
[ -z "$leftovers" ] || { echo "left behind in the temporary folder: $leftovers"; exit 1; }
echo "demo program: signed in, served, stopped, cleaned up"
