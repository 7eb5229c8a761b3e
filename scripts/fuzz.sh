#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time;
# fails on the first crash, leak or sanitizer finding.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${KIVO_FUZZ_BUILD:-build-fuzz}
# A few seconds each in CI; set KIVO_FUZZ_SECONDS for a long run by hand.
SECONDS_EACH=${KIVO_FUZZ_SECONDS:-5}
JOBS=${JOBS:-$(nproc)}
TARGETS=(fuzz_datagram fuzz_tcpframe fuzz_fileframe fuzz_structure fuzz_archive fuzz_login
  fuzz_relay fuzz_settings fuzz_cipher fuzz_batch fuzz_clauses fuzz_picture)
JSON_TARGETS="fuzz_structure fuzz_login fuzz_relay fuzz_settings fuzz_fileframe"

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKIVO_FUZZ=ON -DKIVO_BUILD_TESTS=OFF -DKIVO_BUILD_TOOLS=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${TARGETS[@]}"

mkdir -p "$BUILD/artifacts"
for target in "${TARGETS[@]}"; do
  seeds="fuzz/corpus/${target#fuzz_}"
  work="$BUILD/corpus/${target#fuzz_}"
  mkdir -p "$work"
  echo "fuzzing $target for ${SECONDS_EACH}s"
  # Qt's JSON parser leaks on duplicate keys (see tests/lsan.supp); the
  # targets that parse JSON unwind slowly so that its frame is seen.
  asan=detect_leaks=1
  case " $JSON_TARGETS " in *" $target "*) asan=$asan:fast_unwind_on_malloc=0:malloc_context_size=255 ;; esac
  # New inputs go to the work folder; the committed seeds are only read.
  if ! ASAN_OPTIONS=$asan LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$BUILD/fuzz/$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target-" "$work" "$seeds" \
      >"$BUILD/$target.log" 2>&1; then
    tail -n 60 "$BUILD/$target.log"
    echo "fuzz target $target failed; reproducer in $BUILD/artifacts/" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$BUILD/$target.log" || true
done
