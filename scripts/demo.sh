#!/usr/bin/env bash
# Installs the dependencies, builds the library and the demo host program
# (Release), starts the S3 test server on 127.0.0.1 in a temporary directory,
# lays out an installation root for the library and runs the demo: create an
# image, write every block, close, reopen, read every block back and check it.
#
# Usage: scripts/demo.sh [dvk_demo options]
#   e.g. scripts/demo.sh --disks 4 --disk-mib 256 --compressed --delete
# Defaults: 2 disks of 64 MiB, plain layout, the image is kept.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="${DVK_DEMO_BUILD_DIR:-$repo/build-release}"

bash "$here/install-deps.sh"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDVK_BUILD_TESTS=OFF -DDVK_BUILD_BENCH=OFF
cmake --build "$build" --target dvk_demo vKitKYX

work="$(mktemp -d "${TMPDIR:-/tmp}/dvk-demo.XXXXXX")"
cleanup() {
  bash "$here/s3server-stop.sh" "$work/s3" || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

CI=1 bash "$here/s3server-start.sh" "$work/s3"
port="$(cat "$work/s3/port")"
# s3rver's built-in account; a real service takes its own keys.
ak=S3RVER
sk=S3RVER
bucket=dvk-demo
curl -sS --fail -X PUT -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" --aws-sigv4 "aws:amz:us-east-1:s3" --user "$ak:$sk" \
  "http://127.0.0.1:$port/$bucket" >/dev/null

# The library finds its installation root from the LD_LIBRARY_PATH entry that
# holds it, and its configuration in <root>/conf/vadozu.conf.
root="$work/root"
mkdir -p "$root/lib" "$root/conf"
cp "$build/libdvksdk.so" "$build/platform/objstore_client/libvKitKYX.so" "$root/lib/"
cat >"$root/conf/vadozu.conf" <<CONF
[General]
LogLevel=2
VadOZULogPath=../log
[BackupNode]
VadozuMemPoolSnapFragmentSize=80
VadozuMemPoolSnapFragmentNumber=64
S3RetryTimes=1
S3RetryTimeout=5
CONF

echo "demo: s3rver on 127.0.0.1:$port, bucket $bucket, installation root $root"
LD_LIBRARY_PATH="$root/lib" DVK_DEMO_SK="$sk" \
  "$build/examples/dvk_demo" --endpoint "127.0.0.1:$port" --bucket "$bucket" --ak "$ak" "$@"
