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
bash "$here/release-configure.sh" "$repo" "$build" -DDVK_BUILD_TESTS=OFF -DDVK_BUILD_BENCH=OFF
cmake --build "$build" --target dvk_demo vKitKYX

# shellcheck source=local-install.sh
source "$here/local-install.sh"
local_work_start dvk-demo
work="$LOCAL_WORK"

bucket=dvk-demo
local_s3_start "$work" "$bucket"
port="$S3_PORT"
root="$work/root"
install_root "$root" "$build" 80 64

echo "demo: s3rver on 127.0.0.1:$port, bucket $bucket, installation root $root"
LD_LIBRARY_PATH="$root/lib" DVK_DEMO_SK="$S3_SK" \
  "$build/examples/dvk_demo" --endpoint "127.0.0.1:$port" --bucket "$bucket" --ak "$S3_AK" "$@"
