#!/usr/bin/env bash
# Runs a command with every core busy: starts LOAD_FACTOR busy loops per core
# it may run on (1 unless set; or LOAD_JOBS loops in all), runs the command,
# stops the loops and exits with the command's status. Shows that the tests do
# not depend on the machine's speed:
#   scripts/under-load.sh ./scripts/test.sh
#   LOAD_FACTOR=4 scripts/under-load.sh ./scripts/test.sh   # four times oversubscribed
set -uo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
jobs=${LOAD_JOBS:-$(( $(nproc) * ${LOAD_FACTOR:-1} ))}
pids=()
stop() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  wait "${pids[@]}" 2>/dev/null
}
trap stop EXIT
for _ in $(seq "$jobs"); do
  sh -c 'while :; do :; done' &
  pids+=($!)
done
echo "under-load: $jobs busy loops running" >&2
"$@"
