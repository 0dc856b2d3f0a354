#!/usr/bin/env bash
# Starts the S3 test server (s3rver) on 127.0.0.1 with a free port and a fresh
# data directory, and leaves in STATE_DIR what the tests and s3server-stop.sh read:
#   port     the TCP port it listens on
#   pid      its process id
#   datadir  its data directory
#   log      its output
# Outside CI a machine without node gets the file "unavailable" with the reason
# instead, and the tests that need the server skip; in CI (CI set) that fails.
#
# Usage: s3server-start.sh STATE_DIR [--tls KEY_FILE CERT_FILE]
set -euo pipefail

if [ $# -ne 1 ] && { [ $# -ne 4 ] || [ "$2" != "--tls" ]; }; then
  echo "usage: $0 STATE_DIR [--tls KEY_FILE CERT_FILE]" >&2
  exit 2
fi
state="$1"
tls_args=()
if [ $# -eq 4 ]; then
  tls_args=(--key "$3" --cert "$4")
fi

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
server="$here/s3server/node_modules/s3rver/bin/s3rver.js"

mkdir -p "$state"
# A server left behind by an interrupted run is stopped first.
bash "$here/s3server-stop.sh" "$state"
rm -f "$state/port" "$state/unavailable"

if ! command -v node >/dev/null 2>&1; then
  if [ -n "${CI:-}" ]; then
    echo "s3server-start: node is not installed (run scripts/install-deps.sh)" >&2
    exit 1
  fi
  echo "node is not installed; run scripts/install-deps.sh to get the S3 test server" >"$state/unavailable"
  echo "s3server-start: $(cat "$state/unavailable"); tests that need it will skip"
  exit 0
fi
if [ ! -f "$server" ]; then
  echo "s3server-start: s3rver is not installed in $here/s3server (run scripts/install-deps.sh)" >&2
  exit 1
fi

datadir="$(mktemp -d "${TMPDIR:-/tmp}/dvk-s3rver.XXXXXX")"
echo "$datadir" >"$state/datadir"
# Port 0 lets the kernel choose a free port; s3rver prints the one it got.
node "$server" --directory "$datadir" --address 127.0.0.1 --port 0 --silent \
  --service-endpoint localhost "${tls_args[@]}" </dev/null >"$state/log" 2>&1 &
pid=$!
echo "$pid" >"$state/pid"

port=""
for _ in $(seq 1 300); do
  port="$(sed -n 's/^S3rver listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$state/log")"
  [ -n "$port" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "s3server-start: s3rver did not start; its output:" >&2
  cat "$state/log" >&2
  bash "$here/s3server-stop.sh" "$state"
  exit 1
fi
echo "$port" >"$state/port.new"
mv "$state/port.new" "$state/port"
echo "s3server-start: s3rver (pid $pid) listening on 127.0.0.1:$port, data in $datadir"
