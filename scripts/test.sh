#!/usr/bin/env bash
# Installs what is needed, builds the sanitizer test build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD=${KIVO_TEST_BUILD:-build-test}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIVO_SANITIZE=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
if [ -x scripts/fuzz.sh ]; then
  ./scripts/fuzz.sh
fi
cd "$BUILD"
ctest --output-on-failure -j "$JOBS" --timeout 1800
# Once more under a Russian locale (decimal comma, Cyrillic month names), so
# that a test that depends on the locale it runs under shows up here.
LC_ALL=ru_RU.UTF-8 ctest --output-on-failure -j "$JOBS" --timeout 1800
