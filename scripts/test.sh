#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (the benchmark programs too, so that they keep
# compiling; they are not run) and runs every test; then builds the library
# and the test programs about many threads (the read road's shared state,
# block writes, hosts calling from many threads) with ThreadSanitizer, and
# runs those. Prints each stage's wall time and the CPU time of its processes
# (user and system), from which the time on a machine with fewer cores can be
# read off. Exits non-zero on any failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${DVK_BUILD_DIR:-$root/build-asan}"
tsan_build="${DVK_TSAN_BUILD_DIR:-$root/build-tsan}"
jobs="${DVK_JOBS:-$(nproc)}"

ticks_per_second="$(getconf CLK_TCK)"
# The user and system time, in clock ticks, of every child this shell has
# waited for (cutime and cstime of /proc/PID/stat); a child's own children
# count once it has waited for them, as make, ninja and ctest do.
children_cpu_ticks() {
  local stat
  stat="$(< "/proc/$$/stat")"
  # The fields after the command name, which may hold spaces: cutime and
  # cstime are the 14th and 15th of them.
  local -a fields
  read -r -a fields <<< "${stat##*) }"
  echo $((fields[13] + fields[14]))
}

times=()
cpu_total=0
# stage NAME COMMAND...: runs the command and notes how long it took, on the
# clock and in CPU time.
stage() {
  local name="$1"
  shift
  local start=$SECONDS
  local start_ticks
  start_ticks="$(children_cpu_ticks)"
  echo "test.sh: $name"
  "$@"
  local wall=$((SECONDS - start))
  local cpu=$((($(children_cpu_ticks) - start_ticks) / ticks_per_second))
  cpu_total=$((cpu_total + cpu))
  times+=("$(printf '%6d s %6d s  %s' "$wall" "$cpu" "$name")")
  # The free space shows how close a small machine came to a full disk.
  echo "test.sh: $name took $wall s, $cpu s of CPU; $(df -h --output=avail "$root" | tail -1 | tr -d ' ') left on disk"
}

stage "install" bash "$root/scripts/install-deps.sh"
# The tests may count on what install-deps.sh set up: those that would skip
# where it is missing (the service account) fail instead.
export CI="${CI:-true}"

# ccache keeps its cache outside the clone, so a later run on the same
# machine compiles only what changed.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Depend mode: ccache learns a unit's headers from the compiler's own
  # dependency file instead of preprocessing the unit a second time, about a
  # second of CPU for each unit it has not seen.
  export CCACHE_DEPEND=true
fi

stage "ASan/UBSan configure" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DDVK_SANITIZE=ON -DDVK_BUILD_BENCH=ON -DDVK_UNITY_BUILD=ON "${launcher[@]}"
stage "ASan/UBSan build" cmake --build "$build" --parallel "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
stage "ASan/UBSan tests" ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 600

stage "TSan configure" cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDVK_TSAN=ON \
  -DDVK_UNITY_BUILD=ON "${launcher[@]}"
stage "TSan build" cmake --build "$tsan_build" --parallel "$jobs"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
stage "TSan tests" ctest --test-dir "$tsan_build" --output-on-failure --parallel "$jobs" --timeout 600

echo "test.sh: stage times (wall, CPU)"
printf '%s\n' "${times[@]}"
# On a machine of N cores a stage takes at least its CPU time / N.
printf '%6d s %6d s  %s\n' "$SECONDS" "$cpu_total" "total"
