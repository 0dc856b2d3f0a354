#!/usr/bin/env bash
# The real-data comparison of the deduplicating layout with borgbackup, as a
# user measures a backup tool: whole processes, one per image, on a file
# system on disk. Two ext4 images of part of this machine's own /usr are
# made without root (mkfs.ext4 -d from a copied tree), the second after a
# set of files was replaced and another added. Then, for each of:
#   - the engine through the backend's DeDupe and DeDupeCompressed layouts
#     (bench/dedupe_image_process, the built-in default configuration);
#   - borgbackup (installed here for this comparison only, not by
#     install-deps.sh), LZ4, no encryption, with its default chunks and
#     with chunks of about 64 KiB (buzhash,10,23,16,4095);
# five processes in a fresh store: the full image, the incremental image,
# a restore of each (the engine reads every block back and compares it;
# borg extracts the file, compared after the timing), and the deletion of
# the full image, as a retention drops it (the engine deletes its blocks
# and frees, at the close, the containers only it used; borg deletes the
# archive and compacts the repository).
# Each process is measured whole by /usr/bin/time: wall, user and system
# CPU (all threads) and peak resident size; and what each backup added to
# the store (the sum of its files' sizes; a deletion's is what it freed,
# negative). The tools run in turn, round after
# round (DVK_REAL_DATA_ROUNDS, default 3), so that each meets the same load;
# the summary gives the median of the rounds and their range. Every round
# first measures the disk's price of one sync (dedupe_image_process fsync:
# 4 KiB appended to a file beside the stores and synced, 200 times, the
# median), which the summary gives beside the wall times: a busy disk
# multiplies the cost of every sync the engine makes. Before them,
# the engine's start alone: a process that opens a domain with the default
# configuration and closes it, which reports the CPU and resident size the
# open took (six times: the first creates the domain). After them, dedupe_real_data_bench gives the
# block-level and raw-deduplication bounds.
#
# Everything goes to the output directory (DVK_REAL_DATA_DIR, default
# <build>/real-data, which must lie on disk, not tmpfs): the trees, the
# images, the stores, runs.tsv (one line per process) and results.txt. The
# images are made once and kept; remove the directory to make them anew.
#
# The syncs are in fsync.tsv (one line per round: median, 10th and 90th
# percentile, ms).
#
# Usage: scripts/bench_real_data.sh
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="${DVK_BENCH_BUILD_DIR:-$repo/build-release}"
out="${DVK_REAL_DATA_DIR:-$build/real-data}"
rounds="${DVK_REAL_DATA_ROUNDS:-3}"
results="$out/results.txt"
runs="$out/runs.tsv"
fsyncs="$out/fsync.tsv"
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
out="$(cd "$out" && pwd)"
if [[ $(stat -f -c %T "$out") == tmpfs ]]; then
  echo "bench_real_data: $out lies on tmpfs; the stores must lie on disk" >&2
  exit 2
fi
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
  echo "trees: $(du -sb "$full" | cut -f1) and $(du -sb "$incr" | cut -f1) bytes;" \
       "$((count / replace_every)) of $count headers replaced, $(du -sb "$added" | cut -f1) bytes added" \
       >"$out/images.txt"
}

# mkfs.ext4 -d of a tree into an image of `size_kib` with `inodes`.
make_image() {
  local tree="$1" image="$2" size_kib="$3" inodes="$4"
  rm -f "$image"
  mkfs.ext4 -q -F -b 4096 -N "$inodes" -U "$fs_uuid" -E "root_owner=$(id -u):$(id -g),hash_seed=$fs_uuid" \
    -d "$tree" "$image" "${size_kib}k"
}

if [[ ! -f "$out/full.img" || ! -f "$out/incr.img" ]]; then
  make_trees
  # Room for the larger tree and the file system's own metadata, a whole
  # number of 4 MiB blocks; both images the same size.
  bytes=$(du -sb "$out/tree_incr" | cut -f1)
  size_kib=$(((bytes * 13 / 10 / 1024 + 65536 + 4095) / 4096 * 4096))
  inodes=$(($(find "$out/tree_incr" | wc -l) * 12 / 10 + 1024))
  make_image "$out/tree_full" "$out/full.img" "$size_kib" "$inodes"
  make_image "$out/tree_incr" "$out/incr.img" "$size_kib" "$inodes"
  echo "images: full.img and incr.img, $size_kib KiB each ($((size_kib / 4096)) blocks of 4 MiB)" >>"$out/images.txt"
fi

# borg, and GNU time to measure each process.
install_package() {
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq >/dev/null
  "${sudo[@]}" apt-get install -y --no-install-recommends "$1" >/dev/null
}
command -v borg >/dev/null || install_package borgbackup
[[ -x /usr/bin/time ]] || install_package time

bash "$here/release-configure.sh" "$repo" "$build" -DDVK_BUILD_TESTS=OFF -DDVK_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target dedupe_image_process dedupe_real_data_bench >/dev/null
tool="$build/bench/dedupe_image_process"

: >"$results"
printf 'round\ttool\tstep\twall_s\tuser_s\tsys_s\tpeak_rss_kib\tadded_bytes\n' >"$runs"
printf 'round\tmedian_ms\tp10_ms\tp90_ms\n' >"$fsyncs"
{
  cat "$out/images.txt"
  echo "date: $(date -u '+%Y-%m-%d %H:%M:%S UTC')"
  echo "nproc: $(nproc); cpu: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  echo "memory: $(sed -n 's/^MemTotal:[[:space:]]*//p' /proc/meminfo); kernel: $(uname -r)"
  echo "stores on: $(df -T "$out" | awk 'NR == 2 { print $1 ", " $2 }')"
  echo "$(borg --version); rounds: $rounds"
  echo "load before: $(uptime)"
} | tee -a "$results"

# The bytes of every file under a directory (0 when there is none).
stored_bytes() {
  [[ -d $1 ]] || { echo 0; return; }
  find "$1" -type f -printf '%s\n' | awk '{ total += $1 } END { print total + 0 }'
}

# Runs a command as one measured process and appends its line to runs.tsv;
# `store` (or "") is the directory whose growth in bytes it records.
measure() {
  local round="$1" name="$2" step="$3" store="$4"
  shift 4
  local times="$out/time.txt" before=0 bytes=""
  [[ -z $store ]] || before=$(stored_bytes "$store")
  if ! /usr/bin/time -o "$times" -f '%e %U %S %M' "$@" >"$out/last.log" 2>&1; then
    echo "bench_real_data: $name $step failed:" >&2
    cat "$out/last.log" >&2
    exit 1
  fi
  local wall user sys rss
  read -r wall user sys rss <"$times"
  [[ -z $store ]] || bytes=$(($(stored_bytes "$store") - before))
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$round" "$name" "$step" "$wall" "$user" "$sys" "$rss" "$bytes" >>"$runs"
}

# The engine's start alone, in a root of its own: the first open creates
# the domain, the other five open it as a backup process does.
open_root="$out/open-root"
rm -rf "$open_root"
: >"$out/open.txt"
for i in 1 2 3 4 5 6; do
  "$tool" open "$open_root" DeDupeCompressed >>"$out/open.txt"
done
log "engine start, a domain opened and closed with the default configuration (first run creates it):"
sed 's/^/  /' "$out/open.txt" | tee -a "$results"

export BORG_BASE_DIR="$out/borg-home" BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes
engine_round() {
  local round="$1" layout="$2"
  local root="$out/engine-$layout"
  rm -rf "$root"
  measure "$round" "engine-$layout" full "$root/domain" "$tool" write "$root" "$layout" "$out/full.img" full
  measure "$round" "engine-$layout" incr "$root/domain" "$tool" write "$root" "$layout" "$out/incr.img" incr full
  measure "$round" "engine-$layout" restore-full "" "$tool" read "$root" "$layout" "$out/full.img" full
  measure "$round" "engine-$layout" restore "" "$tool" read "$root" "$layout" "$out/incr.img" incr
  measure "$round" "engine-$layout" delete "$root/domain" "$tool" delete "$root" "$layout" full
}
borg_round() {
  local round="$1" chunker="$2"
  local repo_dir="$out/borg-repo" restore="$out/borg-restore"
  local params=()
  [[ $chunker == default ]] || params=(--chunker-params "$chunker")
  rm -rf "$repo_dir" "$BORG_BASE_DIR" "$restore"
  borg init -e none "$repo_dir"
  measure "$round" "borg-$chunker" full "$repo_dir" \
    borg create --compression lz4 "${params[@]}" "$repo_dir::full" "$out/full.img"
  measure "$round" "borg-$chunker" incr "$repo_dir" \
    borg create --compression lz4 "${params[@]}" "$repo_dir::incr" "$out/incr.img"
  local archive step
  for archive in full incr; do
    step=restore
    [[ $archive == incr ]] || step="restore-$archive"
    mkdir -p "$restore"
    (cd "$restore" && measure "$round" "borg-$chunker" "$step" "" borg extract "$repo_dir::$archive")
    cmp "$restore/${out#/}/$archive.img" "$out/$archive.img"
    rm -rf "$restore"
  done
  # borg 1.2 frees an archive's chunks only at a compaction.
  measure "$round" "borg-$chunker" delete "$repo_dir" \
    bash -c 'borg delete "$1" && borg compact "$2"' _ "$repo_dir::full" "$repo_dir"
}
# The disk's price of one sync now: median, 10th and 90th percentile (ms).
probe_fsync() {
  local line
  line=$("$tool" fsync "$out" 200)
  printf '%s\t%s\n' "$1" "$(echo "$line" | sed -E 's/.*median ([0-9.]+) ms, p10 ([0-9.]+), p90 ([0-9.]+).*/\1\t\2\t\3/')" \
    >>"$fsyncs"
}
for round in $(seq 1 "$rounds"); do
  probe_fsync "$round"
  engine_round "$round" DeDupe
  engine_round "$round" DeDupeCompressed
  borg_round "$round" default
  borg_round "$round" buzhash,10,23,16,4095
done

# The median of the rounds and their range, per tool and step; then the
# engine's medians against borg's (the targets: CPU and restore CPU at most
# borg's, peak resident size at most twice borg's).
log ""
awk -F'\t' 'NR > 1 { v[++n] = $2 } END {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    printf "disk: one fsync of 4 KiB appended, median of the rounds %.2f ms (round medians %.2f-%.2f)\n",
           v[int((n + 1) / 2)], v[1], v[n]
  }' "$fsyncs" | tee -a "$results"
log "whole processes, median of $rounds rounds (range); CPU = user + system:"
awk -F'\t' 'NR > 1 {
    key = $2 "\t" $3
    if (!(key in n)) { order[++keys] = key }
    i = ++n[key]
    wall[key, i] = $4; cpu[key, i] = $5 + $6; rss[key, i] = $7 / 1024; bytes[key, i] = $8 / 1e6
  }
  # Sorts the values of `key` in `a` into v[1..count]; the median.
  function median(a, key, count,   i, j, t) {
    for (i = 1; i <= count; i++) v[i] = a[key, i]
    for (i = 2; i <= count; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return v[int((count + 1) / 2)]
  }
  function spread(a, key, count,   m) {
    m = median(a, key, count)
    return sprintf("%.2f (%.2f-%.2f)", m, v[1], v[count])
  }
  END {
    printf "%-30s %-8s %-22s %-22s %-26s %s\n", "tool", "step", "CPU s", "wall s", "peak RSS MiB", "added MB"
    for (k = 1; k <= keys; k++) {
      key = order[k]; split(key, part, "\t")
      added = part[2] ~ /^restore/ ? "-" : spread(bytes, key, n[key])
      printf "%-30s %-8s %-22s %-22s %-26s %s\n", part[1], part[2], spread(cpu, key, n[key]),
             spread(wall, key, n[key]), spread(rss, key, n[key]), added
    }
    print ""
    printf "%-30s %-8s %-24s %s\n", "engine / borg (medians)", "step", "CPU: default, buzhash", "peak RSS: default, buzhash"
    for (k = 1; k <= keys; k++) {
      key = order[k]; split(key, part, "\t")
      if (part[1] !~ /^engine/) continue
      d = "borg-default\t" part[2]; b = "borg-buzhash,10,23,16,4095\t" part[2]
      c = median(cpu, key, n[key]); r = median(rss, key, n[key])
      printf "%-30s %-8s %-24s %s\n", part[1], part[2],
             sprintf("%.2f, %.2f", c / median(cpu, d, n[d]), c / median(cpu, b, n[b])),
             sprintf("%.2f, %.2f", r / median(rss, d, n[d]), r / median(rss, b, n[b]))
    }
  }' "$runs" | tee -a "$results"

log ""
DVK_REAL_DATA_FULL="$out/full.img" DVK_REAL_DATA_INCR="$out/incr.img" \
  "$build/bench/dedupe_real_data_bench" --benchmark_counters_tabular=true 2>&1 | tee -a "$results"
log "load after: $(uptime)"
echo "bench_real_data: results in $results, every process in $runs, the disk's syncs in $fsyncs"
