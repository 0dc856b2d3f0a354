#!/usr/bin/env bash
# The real-data comparison of the deduplicating layout: two ext4 images of
# part of this machine's own /usr, made without root (mkfs.ext4 -d from a
# copied tree), the second after a set of files was replaced and another
# added; then what each way of storing them costs:
#   - borgbackup (installed here for this comparison only, not by
#     install-deps.sh), LZ4, no encryption: repository bytes and times of
#     each image;
#   - dedupe_real_data_bench: the block-level incremental without
#     deduplication (4 MiB blocks that differ) and the raw deduplication
#     work with the engine's cutting; the engine's own figures.
# Everything goes to the output directory (DVK_REAL_DATA_DIR, default
# build-release/real-data): the trees, the images, the borg repository and
# results.txt. The images are made once and kept; remove the directory to
# make them anew.
#
# Usage: scripts/bench_real_data.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="${DVK_BENCH_BUILD_DIR:-$repo/build-release}"
out="${DVK_REAL_DATA_DIR:-$build/real-data}"
results="$out/results.txt"
# The parts of /usr in the first image: headers (text), manual pages
# (gzip), the Python library (text and byte code).
sources=(/usr/include /usr/share/man /usr/lib/python3.11)
# Added for the second image.
added=/usr/lib/python3/dist-packages
# Every n-th header (in sorted order) of the first tree is replaced by a
# revised version: the same file with a line inserted after its first.
replace_every=16
# Both images carry the same identity, as two states of one disk do, and
# fixed times, so that unchanged metadata stays unchanged.
fs_uuid=5e1f0000-0000-4000-8000-00000000d15c
export E2FSPROGS_FAKE_TIME=1700000000

mkdir -p "$out"
log() { echo "$*" | tee -a "$results"; }

make_trees() {
  local full="$out/tree_full" incr="$out/tree_incr"
  rm -rf "$full" "$incr"
  mkdir -p "$full" "$incr"
  for source in "${sources[@]}"; do
    cp -a "$source" "$full/$(basename "$source")"
  done
  cp -a "$full/." "$incr/"
  local count=0
  while IFS= read -r -d '' file; do
    count=$((count + 1))
    if ((count % replace_every == 0)); then
      awk 'NR == 1 { print; print "/* revised for the incremental image */"; next } { print }' \
        "$full/$file" >"$incr/$file.new"
      touch -r "$full/$file" -d '+1 day' "$incr/$file.new" 2>/dev/null || true
      mv -f "$incr/$file.new" "$incr/$file"
    fi
  done < <(cd "$full" && find include -type f -print0 | sort -z)
  cp -a "$added" "$incr/$(basename "$added")-added"
  log "trees: $(du -sb "$full" | cut -f1) and $(du -sb "$incr" | cut -f1) bytes;" \
      "$((count / replace_every)) of $count headers replaced, $(du -sb "$added" | cut -f1) bytes added"
}

# mkfs.ext4 -d of a tree into an image of `size_kib` with `inodes`.
make_image() {
  local tree="$1" image="$2" size_kib="$3" inodes="$4"
  rm -f "$image"
  mkfs.ext4 -q -F -b 4096 -N "$inodes" -U "$fs_uuid" -E "root_owner=$(id -u):$(id -g),hash_seed=$fs_uuid" \
    -d "$tree" "$image" "${size_kib}k"
}

if [[ ! -f "$out/full.img" || ! -f "$out/incr.img" ]]; then
  : >"$results"
  make_trees
  # Room for the larger tree and the file system's own metadata, a whole
  # number of 4 MiB blocks; both images the same size.
  bytes=$(du -sb "$out/tree_incr" | cut -f1)
  size_kib=$(((bytes * 13 / 10 / 1024 + 65536 + 4095) / 4096 * 4096))
  inodes=$(($(find "$out/tree_incr" | wc -l) * 12 / 10 + 1024))
  make_image "$out/tree_full" "$out/full.img" "$size_kib" "$inodes"
  make_image "$out/tree_incr" "$out/incr.img" "$size_kib" "$inodes"
  log "images: full.img and incr.img, $size_kib KiB each ($((size_kib / 4096)) blocks of 4 MiB)"
fi

if ! command -v borg >/dev/null; then
  if [[ $(id -u) -eq 0 ]]; then
    apt-get install -y --no-install-recommends borgbackup >/dev/null
  else
    sudo apt-get install -y --no-install-recommends borgbackup >/dev/null
  fi
fi

{
  echo "date: $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
  echo "nproc: $(nproc); cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "load before: $(uptime)"
  echo "$(borg --version)"
} | tee -a "$results"

# borg: one archive per image, its times (wall, user, system seconds) and
# the repository's bytes on disk after each; with borg's default chunks
# (about 2 MiB) and with chunks of about 64 KiB.
export BORG_BASE_DIR="$out/borg-home" BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes
TIMEFORMAT="%R %U %S"
for chunker in default buzhash,10,23,16,4095; do
  borg_repo="$out/borg-repo"
  rm -rf "$borg_repo" "$BORG_BASE_DIR"
  borg init -e none "$borg_repo"
  params=()
  [[ $chunker == default ]] || params=(--chunker-params "$chunker")
  before=$(du -sb "$borg_repo" | cut -f1)
  for image in full incr; do
    times=$({ time borg create --compression lz4 "${params[@]}" "$borg_repo::$image" "$out/$image.img" \
      >/dev/null 2>&1; } 2>&1)
    after=$(du -sb "$borg_repo" | cut -f1)
    read -r wall user sys <<<"$times"
    log "borg ($chunker chunks) $image: stored $((after - before)) bytes, wall $wall s, user $user s, system $sys s"
    before=$after
  done
done

cmake --build "$build" --target dedupe_real_data_bench >/dev/null
DVK_REAL_DATA_FULL="$out/full.img" DVK_REAL_DATA_INCR="$out/incr.img" \
  "$build/bench/dedupe_real_data_bench" --benchmark_counters_tabular=true | tee -a "$results"
echo "load after: $(uptime)" | tee -a "$results"
echo "bench_real_data: results in $results"
