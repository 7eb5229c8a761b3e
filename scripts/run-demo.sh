#!/usr/bin/env bash
# Installs what is needed, builds the manager and serves a demo application
# folder (default: ./demo): a relay server double (kivo-relay) on 127.0.0.1 and
# 127.0.0.2, and the manager, whose demo projects dock at it (headless with
# QT_QPA_PLATFORM=offscreen). Prints how to log in with kivo-client once a
# project has docked. KIVO_DEMO_HOST=1 hosts the projects with the headless
# kivo-host instead of the manager; KIVO_DEMO_TCP=1 serves the LAN clients and
# the relay link over TCP instead of DTLS. KIVO_DEMO_SECOND=1 starts the
# manager with "second", beside a manager that already runs on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
# The window needs a display; said before the build, not after it.
if [ "${KIVO_DEMO_HOST:-0}" != 1 ] && [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: run it headless with QT_QPA_PLATFORM=offscreen $0, or with KIVO_DEMO_HOST=1" >&2
  exit 1
fi
./scripts/install-deps.sh
BUILD=${KIVO_BUILD:-build}
DEMO=${1:-$PWD/demo}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
BIN=$(cd "$BUILD/bin" && pwd)
mkdir -p "$DEMO"
DEMO=$(cd "$DEMO" && pwd)
if [ -x "$BIN/kivo-demo" ] && [ ! -d "$DEMO/Project" ]; then
  "$BIN/kivo-demo" "$DEMO"
fi
# The manager must lie beside the client program.
[ -e "$DEMO/Kivo6_1.exe" ] || : > "$DEMO/Kivo6_1.exe"
cp -f "$BIN/kivo-manager" "$DEMO/kivo-manager"

# The relay port: the settings' "udp", else an unprivileged default written
# there, so that manager and relay double agree.
if ! grep -q '^udp=' "$DEMO/Kivo6_1.ini"; then
  sed -i 's/^\[General\]$/[General]\nudp=39091/' "$DEMO/Kivo6_1.ini"
  grep -q '^udp=' "$DEMO/Kivo6_1.ini" || printf '[General]\nudp=39091\n' >> "$DEMO/Kivo6_1.ini"
fi
# TCP mode: the key "tcp" and a TCP relay entry, enciphered as the settings
# keep relay entries (a plain address there reads as no entry).
TRANSPORT=dtls
PORTKEY=LPT   # the dock names the DTLS port "LPT", the TCP port "LPU"
if [ "${KIVO_DEMO_TCP:-0}" = 1 ]; then
  TRANSPORT=tcp
  PORTKEY=LPU
  if ! grep -q '^tcp=' "$DEMO/Kivo6_1.ini"; then
    ENTRY=$("$BIN/kivo-probe" cipher enc 127.0.0.1)
    sed -i "s/^\[General\]\$/[General]\ntcp=1\ntcpPort=39092\nRelaysTcp=\"$ENTRY\"/" "$DEMO/Kivo6_1.ini"
  fi
fi
PSK=$(sed -n "s/^psk=//p" "$DEMO/Kivo6_1.ini" | head -1 || true)

RELAY_LOG="$DEMO/kivo-relay.out"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$BIN/kivo-relay" --app "$DEMO" < /dev/null > "$RELAY_LOG" 2>&1 &
PIDS+=($!)
for _ in $(seq 1 50); do
  grep -q '"event":"ready"' "$RELAY_LOG" 2>/dev/null && break
  sleep 0.1
done
grep -q '"event":"ready"' "$RELAY_LOG" || { cat "$RELAY_LOG" >&2; echo "the relay double did not start" >&2; exit 1; }
echo "Relay double running (events in $RELAY_LOG)"

if [ "${KIVO_DEMO_HOST:-0}" = 1 ]; then
  echo "Hosting the demo projects of $DEMO with kivo-host"
  "$BIN/kivo-host" "$DEMO" &
else
  echo "Starting the manager in $DEMO"
  if [ "${KIVO_DEMO_SECOND:-0}" = 1 ]; then
    "$DEMO/kivo-manager" second &
  else
    "$DEMO/kivo-manager" &
  fi
fi
PIDS+=($!)

MANAGER=${PIDS[1]}
if [ "${KIVO_DEMO_HOST:-0}" = 1 ]; then WHAT=kivo-host; else WHAT="the manager"; fi

# The dock requests name the ports the projects really listen on.
PORT=""
OPEN_PORT=""
for _ in $(seq 1 300); do
  if ! kill -0 "$MANAGER" 2>/dev/null; then
    RC=0
    wait "$MANAGER" || RC=$?
    if [ "$WHAT" = "the manager" ] && [ "$RC" = 0 ]; then
      echo "the manager ended at once (exit 0): a manager already runs on this machine (one per machine," >&2
      echo "whatever its folder); stop it, or run this again with KIVO_DEMO_SECOND=1 (the argument \"second\")" >&2
    else
      echo "$WHAT stopped (exit $RC) before any project docked" >&2
    fi
    exit 1
  fi
  PORT=$(grep '"event":"dock"' "$RELAY_LOG" | grep '"N":"Demo"' | sed -n "s/.*\"$PORTKEY\":\"\([0-9]*\)\".*/\1/p" | tail -1 || true)
  OPEN_PORT=$(grep '"event":"dock"' "$RELAY_LOG" | grep '"N":"Open"' | sed -n "s/.*\"$PORTKEY\":\"\([0-9]*\)\".*/\1/p" | tail -1 || true)
  [ -n "$PORT" ] && [ -n "$OPEN_PORT" ] && break
  sleep 0.1
done
if [ -n "$PORT" ]; then
  echo
  echo "Project \"Demo\" docked at the relay double. Log in as admin with:"
  KEY="--psk $PSK"
  [ "$TRANSPORT" = tcp ] && KEY=""
  echo "  $BIN/kivo-client session --transport $TRANSPORT --port $PORT $KEY --login admin --password admin --version 6.1.3"
  if [ -n "$OPEN_PORT" ]; then
    echo "Project \"Open\" (no users object) takes an empty login:"
    echo "  $BIN/kivo-client session --transport $TRANSPORT --port $OPEN_PORT $KEY --auth-empty --version 6.1.3"
  fi
  FILE_PORT=$(grep '"event":"dock"' "$RELAY_LOG" | grep '"N":"Demo"' | sed -n 's/.*"FP":"\([0-9]*\)".*/\1/p' | tail -1 || true)
  if [ -n "$FILE_PORT" ] && [ "$FILE_PORT" != 0 ]; then
    echo "Attachment file server (no login: keep this port inside the LAN):"
    echo "  $BIN/kivo-client file --port $FILE_PORT --code 2 --db Demo --fn 3/1/a.txt"
  else
    echo "The attachment file server does not listen: attachments are off (see the monitor)" >&2
  fi
  echo
else
  echo "no project docked within 30 s although $WHAT runs; see $RELAY_LOG" >&2
fi
echo "Press Ctrl-C to stop."
wait "$MANAGER"
