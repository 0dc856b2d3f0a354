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
# With --restart it starts the server that "s3server-stop.sh STATE_DIR --keep-data"
# stopped again, on the same port and over the same data directory, so that
# tests can take the server away and bring it back under their clients.
#
# Usage: s3server-start.sh STATE_DIR [--tls KEY_FILE CERT_FILE] [--restart]
set -euo pipefail

usage() {
  echo "usage: $0 STATE_DIR [--tls KEY_FILE CERT_FILE] [--restart]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
state="$1"
shift
tls_args=()
restart=0
while [ $# -gt 0 ]; do
  case "$1" in
    --tls)
      [ $# -ge 3 ] || usage
      tls_args=(--key "$2" --cert "$3")
      shift 3
      ;;
    --restart)
      restart=1
      shift
      ;;
    *) usage ;;
  esac
done

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
server="$here/s3server/node_modules/s3rver/bin/s3rver.js"

mkdir -p "$state"
if [ "$restart" -eq 1 ]; then
  # A server of this state directory that still runs is stopped first.
  bash "$here/s3server-stop.sh" "$state" --keep-data
  datadir="$(cat "$state/datadir" 2>/dev/null || true)"
  wanted="$(cat "$state/port.kept" 2>/dev/null || true)"
  if [ ! -d "$datadir" ] || [ -z "$wanted" ]; then
    echo "s3server-start: nothing to restart in $state (start it without --restart first)" >&2
    exit 1
  fi
else
  # A server left behind by an interrupted run is stopped first.
  bash "$here/s3server-stop.sh" "$state"
  rm -f "$state/port" "$state/unavailable"
  wanted=0
fi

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

if [ "$restart" -eq 0 ]; then
  datadir="$(mktemp -d "${TMPDIR:-/tmp}/dvk-s3rver.XXXXXX")"
  echo "$datadir" >"$state/datadir"
fi

# Starts s3rver on port $1 (0: the kernel chooses a free one) and sets `pid`
# and `port`; `port` stays empty when it did not come up.
launch() {
  # Emptied before the server starts: the output of an earlier server
  # still in the file would be read as this one's port.
  : >"$state/log"
  node "$server" --directory "$datadir" --address 127.0.0.1 --port "$1" --silent \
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
}

launch "$wanted"
# The old port may still be held for a moment (a client's socket bound to it
# by chance): a restart tries again for a few seconds.
tries=1
while [ -z "$port" ] && [ "$restart" -eq 1 ] && [ "$tries" -lt 20 ] && grep -q EADDRINUSE "$state/log"; do
  sleep 0.25
  launch "$wanted"
  tries=$((tries + 1))
done
if [ -z "$port" ]; then
  echo "s3server-start: s3rver did not start; its output:" >&2
  cat "$state/log" >&2
  if [ "$restart" -eq 1 ]; then
    bash "$here/s3server-stop.sh" "$state" --keep-data
  else
    bash "$here/s3server-stop.sh" "$state"
  fi
  exit 1
fi
rm -f "$state/port.kept"
echo "$port" >"$state/port.new"
mv "$state/port.new" "$state/port"
echo "s3server-start: s3rver (pid $pid) listening on 127.0.0.1:$port, data in $datadir"
