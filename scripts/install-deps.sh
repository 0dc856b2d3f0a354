#!/usr/bin/env bash
# Installs every build, test and demo dependency on a fresh Debian 12 machine.
# Idempotent: packages already present are left alone; apt-get update runs only
# when something is missing. With --fuzz it also installs clang and its
# libFuzzer runtime, which only scripts/fuzz.sh needs (CI does not fuzz).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=(
  build-essential cmake pkg-config ninja-build ccache lld
  libboost-dev libboost-filesystem-dev libboost-thread-dev
  libboost-chrono-dev libboost-regex-dev libboost-date-time-dev
  libprotobuf-dev protobuf-compiler
  libleveldb-dev libjsoncpp-dev libtinyxml2-dev
  liblz4-dev lz4
  libssl-dev openssl
  uuid-dev libsqlite3-dev
  libcurl4-openssl-dev
  libisal-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gzip procps curl ca-certificates
  # The second S3 test server: radosgw on a one-node Ceph cluster.
  radosgw ceph-mon ceph-osd ceph-common
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from another source than Debian's own package; any node with npm will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The S3 test server, pinned by the committed lock file.
if [ ! -x "$here/s3server/node_modules/.bin/s3rver" ]; then
  echo "install-deps: installing the S3 test server"
  (cd "$here/s3server" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The service account that the configuration writer gives rewritten files to;
# its tests need it.
getent group txc >/dev/null || groupadd --system txc
getent passwd txcprocess >/dev/null ||
  useradd --system --gid txc --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin txcprocess
