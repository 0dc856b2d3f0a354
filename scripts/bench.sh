#!/usr/bin/env bash
# Installs the dependencies, builds the library and the benchmark programs
# (Release), starts the S3 test server on 127.0.0.1 in a temporary directory,
# lays out an installation root for the library and runs the benchmarks that
# compare the library with raw references in the same run:
#   s3_image_bench       dvkReadBlock / dvkWriteBlock against raw libcurl GET / PUT
#   snap_pipeline_bench  the pipeline below the network on tmpfs against raw
#                        CRC-32 + LZ4 + write/pread, and its read scaling
#   image_memory_bench   peak memory reading random blocks of a 1 TiB disk
#   multipart_bench      a 200 MiB multipart upload through the object-storage
#                        device against a raw libcurl multipart upload
#   dedupe_block_bench   a block's cutting and metadata object in the
#                        deduplicating layout against the raw work
#   dedupe_engine_bench  a block written and read through the deduplication
#                        engine on tmpfs against the raw work, and write scaling
#   dedupe_recount_bench the memory and time of the recount of a domain left
#                        in use, against the same opening without it
# (the real-data comparison with borgbackup is scripts/bench_real_data.sh)
# Figures and the machine's description go to the output directory
# (DVK_BENCH_OUT, default build-release/bench-results): one JSON file per
# program with every repetition, and machine.txt.
#
# Usage: scripts/bench.sh [Google Benchmark options, e.g. --benchmark_filter=Read]
# Defaults: 3 repetitions, repetitions interleaved at random, aggregates shown.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="${DVK_BENCH_BUILD_DIR:-$repo/build-release}"
out="${DVK_BENCH_OUT:-$build/bench-results}"
# Block-map pool of the installation root: 64 buffers of 80 KiB (5 MiB).
pool_kib=80
pool_number=64

bash "$here/install-deps.sh"
bash "$here/release-configure.sh" "$repo" "$build" -DDVK_BUILD_TESTS=OFF -DDVK_BUILD_BENCH=ON
cmake --build "$build" --target vKitKYX s3_image_bench image_memory_bench snap_pipeline_bench multipart_bench \
  dedupe_block_bench dedupe_engine_bench dedupe_recount_bench

# shellcheck source=local-install.sh
source "$here/local-install.sh"
local_work_start dvk-bench
work="$LOCAL_WORK"

bucket=dvk-bench
local_s3_start "$work" "$bucket"
port="$S3_PORT"
root="$work/root"
install_root "$root" "$build" "$pool_kib" "$pool_number"

mkdir -p "$out"
{
  echo "date: $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
  echo "nproc: $(nproc)"
  echo "cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "memory: $(sed -n 's/^MemTotal:[[:space:]]*//p' /proc/meminfo)"
  echo "kernel: $(uname -r)"
  echo "load before: $(uptime)"
  echo "command: scripts/bench.sh $*"
} >"$out/machine.txt"
cat "$out/machine.txt"

export DVK_BENCH_ENDPOINT="127.0.0.1:$port" DVK_BENCH_BUCKET="$bucket" DVK_BENCH_AK="$S3_AK" DVK_BENCH_SK="$S3_SK"
export DVK_BENCH_POOL_KIB="$pool_kib" DVK_BENCH_POOL_NUMBER="$pool_number"
common=(--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
        --benchmark_display_aggregates_only=true --benchmark_out_format=json)
echo "bench: s3rver on 127.0.0.1:$port, bucket $bucket, installation root $root"
for program in s3_image_bench snap_pipeline_bench image_memory_bench multipart_bench \
               dedupe_block_bench dedupe_engine_bench dedupe_recount_bench; do
  LD_LIBRARY_PATH="$root/lib" "$build/bench/$program" "${common[@]}" \
    --benchmark_out="$out/$program.json" "$@"
done
echo "load after: $(uptime)" | tee -a "$out/machine.txt"
echo "bench: results in $out"
