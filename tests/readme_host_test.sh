#!/usr/bin/env bash
# A host made as README.md says, run against the S3 test server: the
# README's block that lays out an installation root with cmake --install,
# configures it, makes a bucket, compiles examples/first_host.c against the
# installed header and runs it, taken from the README and run as it stands.
# Then the root is checked: only the two libraries and the header were
# installed, the hosts' variants of them, and the library finds its client
# beside it through its $ORIGIN RUNPATH, with no path into the build tree.
#
# The block runs in a directory that holds only the clone's examples/ and
# build-release/ (the build tree under test): the header can come from the
# installed root alone. A sanitizer-built library needs a host built with
# the same sanitizers; "cc" then adds them.
#
# Usage: readme_host_test.sh SOURCE_DIR BUILD_DIR C_COMPILER S3_STATE_DIR [HOST_FLAG...]
set -euo pipefail

[ $# -ge 4 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR C_COMPILER S3_STATE_DIR [HOST_FLAG...]" >&2; exit 2; }
source_dir="$1"
build="$2"
compiler="$3"
s3_state="$4"
shift 4

fail() {
  echo "readme_host_test: $*" >&2
  exit 1
}

if [ -f "$s3_state/unavailable" ]; then
  [ -z "${CI:-}" ] || fail "the S3 test server is unavailable: $(cat "$s3_state/unavailable")"
  echo "readme_host_test: skipped, the S3 test server is unavailable"
  exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/dvk-first-host.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The README's block: the indented lines after the marker, up to the first
# line that is not indented.
marker='<!-- tests/readme_host_test.sh runs the next block as it stands -->'
block="$(awk -v marker="$marker" '
  $0 == marker { found = 1; next }
  found && /^    / { print substr($0, 5); started = 1; next }
  found && started { exit }' "$source_dir/README.md")"
[ -n "$block" ] || fail "README.md has no block after the marker line"

clone="$work/clone"
mkdir -p "$clone" "$work/bin"
ln -s "$source_dir/examples" "$clone/examples"
ln -s "$build" "$clone/build-release"
host_flags=""
if [ $# -gt 0 ]; then
  host_flags="$(printf ' %q' "$@")"
fi
cat >"$work/bin/cc" <<CC
#!/bin/sh
exec $(printf '%q' "$compiler") "\$@"$host_flags
CC
chmod +x "$work/bin/cc"

root="$work/root"
bucket="first-host-$$"
port="$(cat "$s3_state/port")"
(cd "$clone" && PATH="$work/bin:$PATH" ROOT="$root" ENDPOINT="127.0.0.1:$port" BUCKET="$bucket" \
  bash -euo pipefail -c "$block") >"$work/output" 2>&1 || {
  cat "$work/output" >&2
  fail "the README's block failed"
}
cat "$work/output"
grep -Eq '^first_host: image [0-9a-f-]{36} written, read back and deleted$' "$work/output" ||
  fail "first_host did not report its round trip"
[ -s "$root/log/vadozu.log" ] || fail "the library wrote no log in the root"

# The install step laid out the two libraries and the header, nothing else.
installed="$(cd "$root" && find lib include -mindepth 1 | sort | tr '\n' ' ')"
[ "$installed" = "include/dvksdk.h lib/libdvksdk.so lib/libvKitKYX.so " ] ||
  fail "installed: $installed"
cmp -s "$source_dir/include/dvksdk.h" "$root/include/dvksdk.h" || fail "the installed header differs"
# The hosts' variants: the test variant of the client exports its test hooks.
cmake -DLIB="$root/lib/libdvksdk.so" -DLIST="$source_dir/tests/exported_symbols.txt" \
  -P "$source_dir/tests/check_exports.cmake"
cmake -DLIB="$root/lib/libvKitKYX.so" -DLIST="$source_dir/platform/objstore_client/exported_symbols.txt" \
  -P "$source_dir/tests/check_exports.cmake"

# The installed library names no directory of the build tree, and with no
# LD_LIBRARY_PATH the loader finds its client beside it.
dynamic="$(readelf -d "$root/lib/libdvksdk.so")"
grep -Fq 'Library runpath: [$ORIGIN]' <<<"$dynamic" || fail "no \$ORIGIN RUNPATH: $dynamic"
! grep -Fq "$build" <<<"$dynamic" || fail "a path into the build tree: $dynamic"
resolved="$(cd / && env -u LD_LIBRARY_PATH ldd "$root/lib/libdvksdk.so" | grep -F libvKitKYX.so)"
[ "$(awk '{print $3}' <<<"$resolved")" = "$root/lib/libvKitKYX.so" ] || fail "the client resolves as: $resolved"
