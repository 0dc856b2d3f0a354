#!/usr/bin/env bash
# Stops the S3 test server that s3server-start.sh started with the same STATE_DIR,
# by its own pid, and removes its data directory. Does nothing when none runs.
#
# With --keep-data the data directory stays and the port is kept in
# STATE_DIR/port.kept, for "s3server-start.sh STATE_DIR --restart".
#
# Usage: s3server-stop.sh STATE_DIR [--keep-data]
set -euo pipefail

if [ $# -ne 1 ] && { [ $# -ne 2 ] || [ "$2" != "--keep-data" ]; }; then
  echo "usage: $0 STATE_DIR [--keep-data]" >&2
  exit 2
fi
state="$1"
keep=$(( $# == 2 ))
datadir="$(cat "$state/datadir" 2>/dev/null || true)"

if [ -f "$state/pid" ]; then
  pid="$(cat "$state/pid")"
  # Only our own server: a pid from an old run may belong to another process by now.
  if [ -n "$datadir" ] && [[ "$pid" =~ ^[0-9]+$ ]] &&
     tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "s3rver.js --directory $datadir "; then
    # A server that a test froze (SIGSTOP) must run again to take its TERM.
    kill -CONT "$pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
    echo "s3server-stop: stopped s3rver (pid $pid)"
  fi
fi

if [ "$keep" -eq 1 ]; then
  if [ -f "$state/port" ]; then
    mv "$state/port" "$state/port.kept"
  fi
  rm -f "$state/pid"
  exit 0
fi
case "$datadir" in
  "${TMPDIR:-/tmp}"/dvk-s3rver.*) rm -rf -- "$datadir" ;;
esac
rm -f "$state/pid" "$state/port" "$state/port.kept" "$state/datadir"
