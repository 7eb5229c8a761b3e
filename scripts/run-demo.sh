#!/usr/bin/env bash
# Installs what is needed, builds the manager and starts it on a demo
# application folder (default: ./demo). Works headless with
# QT_QPA_PLATFORM=offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD=${KIVO_BUILD:-build}
DEMO=${1:-$PWD/demo}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
mkdir -p "$DEMO"
if [ -x "$BUILD/bin/kivo-demo" ] && [ ! -d "$DEMO/Project" ]; then
  "$BUILD/bin/kivo-demo" "$DEMO"
fi
# The manager must lie beside the client program.
[ -e "$DEMO/Kivo6_1.exe" ] || : > "$DEMO/Kivo6_1.exe"
cp -f "$BUILD/bin/kivo-manager" "$DEMO/kivo-manager"
echo "Starting the manager in $DEMO"
exec "$DEMO/kivo-manager"
