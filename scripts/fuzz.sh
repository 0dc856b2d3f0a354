#!/usr/bin/env bash
# Fuzzes one target of fuzz/ with libFuzzer:
#   scripts/fuzz.sh TARGET SECONDS        for example: scripts/fuzz.sh vsscanf_s 300
# Builds fuzz/TARGET_fuzz.cpp and the libraries it uses with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, starts from
# the checked-in corpus fuzz/corpus/TARGET/ and the seeds the project's own
# writers make (build-fuzz/fuzz/seeds/TARGET/, by dvk_fuzz_seeds), and keeps
# the inputs it finds in build-fuzz/corpus/TARGET/. An input that crashes is
# written to build-fuzz/artifacts/ and ends the run with a non-zero status;
# add it to fuzz/corpus/TARGET/ once it is mended, so that CI replays it.
set -euo pipefail

usage="usage: scripts/fuzz.sh TARGET SECONDS"
target="${1:?$usage}"
seconds="${2:?$usage}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${DVK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${DVK_JOBS:-4}"

if [ ! -f "$root/fuzz/${target}_fuzz.cpp" ]; then
  echo "fuzz.sh: no target fuzz/${target}_fuzz.cpp" >&2
  exit 2
fi

bash "$root/scripts/install-deps.sh" --fuzz

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Coverage for libFuzzer in every library the target links, not only in the
# target itself.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DDVK_SANITIZE=ON -DDVK_FUZZ=ON -DDVK_BUILD_TESTS=OFF -DDVK_BUILD_BENCH=OFF "${launcher[@]}"
cmake --build "$build" --parallel "$jobs" --target "${target}_fuzz" dvk_fuzz_seeds

corpus="$build/corpus/$target"
mkdir -p "$corpus" "$build/artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The targets that read stored files keep their repository below $TMPDIR; a
# tmpfs spares them the fsyncs of the storage layer, several per input.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
seeds="$build/fuzz/seeds"
"$build/fuzz/dvk_fuzz_seeds" "$seeds"
corpora=("$corpus")
for dir in "$root/fuzz/corpus/$target" "$seeds/$target"; do
  if [ -d "$dir" ]; then
    corpora+=("$dir")
  fi
done
"$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$build/artifacts/" "${corpora[@]}"
