#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test; then builds the library and
# the test programs about many threads (the read road's shared state, block
# writes, hosts calling from many threads) with ThreadSanitizer, and runs
# those. Exits non-zero on any failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${DVK_BUILD_DIR:-$root/build-asan}"
tsan_build="${DVK_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${DVK_JOBS:-$(nproc)}"

bash "$root/scripts/install-deps.sh"
# The tests may count on what install-deps.sh set up: those that would skip
# where it is missing (the service account) fail instead.
export CI="${CI:-true}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDVK_SANITIZE=ON
cmake --build "$build" --parallel "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600

cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDVK_TSAN=ON -DDVK_BUILD_BENCH=OFF
cmake --build "$tsan_build" --parallel "$jobs"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
ctest --test-dir "$tsan_build" --output-on-failure --parallel "$jobs" --timeout 600
