#!/usr/bin/env bash
# Stops what rgw-start.sh started with the same STATE_DIR, by the process ids
# it recorded: the gateway and, when that state directory holds a cluster,
# its OSD and monitor, all at once; then removes the cluster's files and data
# (the logs stay until the next start). Does nothing when nothing runs.
#
# With --keep-data only the gateway stops, in an orderly way; the cluster and
# its data stay, and the port is kept in STATE_DIR/port.kept for
# "rgw-start.sh STATE_DIR --restart".
#
# Usage: rgw-stop.sh STATE_DIR [--keep-data]
set -euo pipefail

if [ $# -ne 1 ] && { [ $# -ne 2 ] || [ "$2" != "--keep-data" ]; }; then
  echo "usage: $0 STATE_DIR [--keep-data]" >&2
  exit 2
fi
state="$1"
keep=$(( $# == 2 ))
[ -d "$state" ] || exit 0
conf="$(cat "$state/conf" 2>/dev/null || true)"

# Sends signal $2 to the process whose id is in file $1 if it is the daemon
# `$3` of this state directory's configuration (an id from an old run may
# belong to another process by now), and adds it to `stopping`.
stopping=()
signal_daemon() {
  local pid
  pid="$(cat "$1" 2>/dev/null || true)"
  rm -f "$1"
  if [ -z "$conf" ] || ! [[ "$pid" =~ ^[0-9]+$ ]] ||
     ! tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$3 -f -c $conf "; then
    return 0
  fi
  # A gateway that a test froze (SIGSTOP) must run again to take its signal.
  kill -CONT "$pid" 2>/dev/null || true
  kill "-$2" "$pid" 2>/dev/null || true
  stopping+=("$pid")
  echo "rgw-stop: stopping $3 (pid $pid)"
}

# Waits until the signalled daemons are gone, killing what is left after ten
# seconds.
wait_for_daemons() {
  for pid in ${stopping[@]+"${stopping[@]}"}; do
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

if [ "$keep" -eq 1 ]; then
  signal_daemon "$state/pid" TERM radosgw
  wait_for_daemons
  if [ -f "$state/port" ]; then
    mv "$state/port" "$state/port.kept"
  fi
  exit 0
fi

# The cluster's data is thrown away: no need for an orderly shutdown, in which
# the OSD would first write all it holds in memory to disk.
signal_daemon "$state/pid" KILL radosgw
signal_daemon "$state/osd.pid" KILL ceph-osd
signal_daemon "$state/mon.pid" KILL ceph-mon
wait_for_daemons
rm -rf -- "$state/mon" "$state/osd" "$state/rgw" "$state/run"
rm -f -- "$state/ceph.conf" "$state/monmap" "$state/keyring" "$state/conf" "$state/name" \
  "$state/port" "$state/port.kept" "$state/access_key" "$state/secret_key"
