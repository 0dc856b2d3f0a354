# Sourced by scripts/demo.sh and scripts/bench.sh: a local S3 test server with
# one bucket, and an installation root for the library built in a build tree.

local_install_scripts="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# s3rver's built-in account; a real service takes its own keys.
S3_AK=S3RVER
S3_SK=S3RVER

# local_work_start NAME: makes a temporary work directory LOCAL_WORK, removed
# (with the server whose state it holds stopped) on every exit path; an
# interrupt or termination ends the script there.
local_work_start() {
  LOCAL_WORK="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
  trap 'trap "" INT TERM; local_s3_stop "$LOCAL_WORK"; rm -rf "$LOCAL_WORK"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# local_s3_start WORK BUCKET: starts s3rver on 127.0.0.1 with its state in
# WORK/s3, creates BUCKET and sets S3_PORT. The caller stops it with
# local_s3_stop WORK on every exit path.
local_s3_start() {
  CI=1 bash "$local_install_scripts/s3server-start.sh" "$1/s3"
  S3_PORT="$(cat "$1/s3/port")"
  curl -sS --fail -X PUT -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" --aws-sigv4 "aws:amz:us-east-1:s3" \
    --user "$S3_AK:$S3_SK" "http://127.0.0.1:$S3_PORT/$2" >/dev/null
}

local_s3_stop() {
  bash "$local_install_scripts/s3server-stop.sh" "$1/s3" || true
}

# install_root ROOT BUILD POOL_KIB POOL_NUMBER: lays out an installation root
# as a host's is laid out (cmake --install of the build tree BUILD: the
# library and its object-storage client in ROOT/lib, the header in
# ROOT/include), with a configuration whose block-map pool has POOL_NUMBER
# buffers of POOL_KIB KiB. The library finds the root from the LD_LIBRARY_PATH
# entry that holds it (ROOT/lib), and its configuration in ROOT/conf/vadozu.conf.
install_root() {
  cmake --install "$2" --prefix "$1" >/dev/null
  mkdir -p "$1/conf"
  cat >"$1/conf/vadozu.conf" <<CONF
[General]
LogLevel=2
VadOZULogPath=../log
[BackupNode]
VadozuMemPoolSnapFragmentSize=$3
VadozuMemPoolSnapFragmentNumber=$4
S3RetryTimes=1
S3RetryTimeout=5
CONF
}
