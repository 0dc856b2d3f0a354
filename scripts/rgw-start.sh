#!/usr/bin/env bash
# Starts the second S3 test server, the RADOS Gateway (radosgw) of a one-node
# Ceph cluster on 127.0.0.1: one monitor, one OSD that keeps its data in
# memory, and radosgw with one S3 user of fixed test keys. Unlike s3rver it
# checks signatures, customer keys (SSE-C), Content-MD5 and multipart uploads
# as a real service does. It leaves in STATE_DIR, besides the cluster's own
# files:
#   port                   the TCP port of the gateway
#   access_key secret_key  the test user's keys
#   pid                    the gateway's process id
#   mon.pid osd.pid        the cluster's process ids
#   log/                   the daemons' logs
# Outside CI a machine without the packages, or one where the cluster does not
# come up, gets the file "unavailable" with the reason instead, and the tests
# that need the server skip; in CI (CI set) that fails.
#
# With --gateway-of CLUSTER_STATE_DIR it starts only another gateway, of the
# running cluster of that state directory, on a port of its own: a server that
# a test may stop and restart without disturbing the others.
#
# With --restart it starts the gateway that "rgw-stop.sh STATE_DIR --keep-data"
# stopped again, on the same port; the cluster, and with it the data, ran on.
#
# Usage: rgw-start.sh STATE_DIR [--gateway-of CLUSTER_STATE_DIR | --restart]
set -euo pipefail

# The test user's keys: test configuration, known to no library code.
readonly ACCESS_KEY=DVKRGWTESTACCESSKEY0
readonly SECRET_KEY=dvk-rgw-test-secret-key-not-for-production

usage() {
  echo "usage: $0 STATE_DIR [--gateway-of CLUSTER_STATE_DIR | --restart]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
state="$1"
shift
mode=cluster
cluster_state=""
case "${1:-}" in
  "") ;;
  --gateway-of)
    [ $# -eq 2 ] || usage
    mode=gateway
    cluster_state="$(cd "$2" && pwd)"
    ;;
  --restart)
    [ $# -eq 1 ] || usage
    mode=restart
    ;;
  *) usage ;;
esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$state"
state="$(cd "$state" && pwd)"

# Gives up: in CI, or for a restart or an extra gateway, as a failure; else
# as an unavailable server that the tests skip over.
give_up() {
  if [ -n "${CI:-}" ] || [ "$mode" != cluster ]; then
    echo "rgw-start: $1" >&2
    exit 1
  fi
  echo "$1" >"$state/unavailable"
  echo "rgw-start: $1; tests that need it will skip"
  exit 0
}

# Prints free TCP ports of 127.0.0.1, as many as asked for.
free_ports() {
  /usr/bin/python3 - "$1" <<'EOF'
import socket, sys
sockets = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in sockets))
EOF
}

# Waits until the gateway on port $1 answers a request signed with the test
# keys, for at most $2 tenths of a second; false when it did not, or when the
# process $3 ended.
wait_for_gateway() {
  for _ in $(seq 1 "$2"); do
    if [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' \
            --aws-sigv4 aws:amz:us-east-1:s3 --user "$ACCESS_KEY:$SECRET_KEY" "http://127.0.0.1:$1/" || true)" = 200 ]; then
      return 0
    fi
    kill -0 "$3" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Starts a gateway of the cluster whose configuration is $1 on port $2, named
# client.rgw.$3, and waits until it answers; sets `pid`. False when it did
# not come up.
launch_gateway() {
  mkdir -p "$state/log"
  radosgw -f -c "$1" -n "client.rgw.$3" --rgw-frontends "beast endpoint=127.0.0.1:$2" \
    --log-file "$state/log/rgw.log" </dev/null >>"$state/log/rgw.out" 2>&1 &
  pid=$!
  echo "$pid" >"$state/pid"
  wait_for_gateway "$2" 300 "$pid"
}

# Makes the gateway's port and keys known to the tests.
publish() {
  echo "$ACCESS_KEY" >"$state/access_key"
  echo "$SECRET_KEY" >"$state/secret_key"
  rm -f "$state/port.kept"
  echo "$1" >"$state/port.new"
  mv "$state/port.new" "$state/port"
}

if [ "$mode" = restart ]; then
  bash "$here/rgw-stop.sh" "$state" --keep-data
  conf="$(cat "$state/conf" 2>/dev/null || true)"
  port="$(cat "$state/port.kept" 2>/dev/null || true)"
  name="$(cat "$state/name" 2>/dev/null || true)"
  if [ ! -f "$conf" ] || [ -z "$port" ] || [ -z "$name" ]; then
    give_up "nothing to restart in $state (start it without --restart first)"
  fi
  # The old port may still be held for a moment (a client's socket bound to
  # it by chance): try again for a few seconds.
  for _ in $(seq 1 20); do
    launch_gateway "$conf" "$port" "$name" && break
    grep -q 'Address already in use' "$state/log/rgw.out" 2>/dev/null || break
    bash "$here/rgw-stop.sh" "$state" --keep-data
    : >"$state/log/rgw.out"
    sleep 0.25
  done
  if ! kill -0 "$pid" 2>/dev/null || ! wait_for_gateway "$port" 1 "$pid"; then
    bash "$here/rgw-stop.sh" "$state" --keep-data
    give_up "radosgw did not come back on port $port; see $state/log"
  fi
  publish "$port"
  echo "rgw-start: radosgw (pid $pid) back on 127.0.0.1:$port"
  exit 0
fi

# Whatever an interrupted run left here is stopped first.
bash "$here/rgw-stop.sh" "$state"
rm -rf "$state/unavailable" "$state/log"

for tool in radosgw radosgw-admin ceph ceph-mon ceph-osd monmaptool curl /usr/bin/python3; do
  command -v "$tool" >/dev/null 2>&1 || give_up "$tool is not installed; run scripts/install-deps.sh to get radosgw"
done

# On any failure from here on, what was started is stopped again.
started=0
cleanup_on_failure() {
  if [ "$started" -eq 0 ]; then
    bash "$here/rgw-stop.sh" "$state" || true
  fi
}
trap cleanup_on_failure EXIT

if [ "$mode" = gateway ]; then
  conf="$cluster_state/ceph.conf"
  [ -f "$conf" ] && [ -f "$cluster_state/mon.pid" ] || give_up "no cluster runs in $cluster_state"
  echo "$conf" >"$state/conf"
  read -r port < <(free_ports 1)
  name="gw$$"
  echo "$name" >"$state/name"
  launch_gateway "$conf" "$port" "$name" || give_up "radosgw did not start; see $state/log"
  publish "$port"
  started=1
  echo "rgw-start: radosgw (pid $pid) of the cluster in $cluster_state on 127.0.0.1:$port"
  exit 0
fi

start_time=$SECONDS
conf="$state/ceph.conf"
fsid="$(cat /proc/sys/kernel/random/uuid)"
read -r mon_port rgw_port < <(free_ports 2)
mkdir -p "$state/mon" "$state/osd" "$state/log" "$state/rgw"
# No admin sockets: nothing here needs one, and a long state directory path
# would exceed the length a socket path may have.
cat >"$conf" <<EOF
[global]
fsid = $fsid
mon_host = v2:127.0.0.1:$mon_port
public_addr = 127.0.0.1
cluster_addr = 127.0.0.1
ms_bind_msgr1 = false
auth_cluster_required = none
auth_service_required = none
auth_client_required = none
# radosgw asks for secure mode otherwise, which needs authentication.
ms_mon_client_mode = crc
admin_socket =
run_dir = $state/run
log_file = $state/log/\$name.log
mon_data = $state/mon
osd_data = $state/osd
rgw_data = $state/rgw
keyring = $state/keyring
osd_objectstore = memstore
memstore_device_bytes = 2147483648
osd_pool_default_size = 1
osd_pool_default_min_size = 1
mon_allow_pool_size_one = true
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_pool_default_pg_autoscale_mode = off
# A test machine's disk may be fuller than a monitor would like.
mon_data_avail_warn = 1
mon_data_avail_crit = 0
# Quick to agree and to notice a change, for a quick start.
paxos_propose_interval = 0.05
objecter_tick_interval = 0.5
# SSE-C over plain HTTP, in tests only.
rgw_crypt_require_ssl = false
rgw_enable_lc_threads = false
# Deleted data leaves memory soon.
rgw_gc_obj_min_wait = 30
rgw_gc_processor_period = 30
# No metadata cache, hence no cache invalidation: every gateway of the
# cluster would otherwise be notified of each bucket created, and a gateway
# a test has stopped or frozen keeps its watch for a while, stalling every
# other test's bucket creation for up to a minute.
rgw_cache_enabled = false
# <bucket>.s3.localhost:PORT addresses a bucket by its host name.
rgw_dns_name = s3.localhost
EOF
echo "$conf" >"$state/conf"

monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$mon_port]" "$state/monmap" >/dev/null ||
  give_up "monmaptool failed"
ceph-mon -c "$conf" --mkfs -i a --monmap "$state/monmap" >>"$state/log/mkfs.out" 2>&1 ||
  give_up "ceph-mon --mkfs failed; see $state/log/mkfs.out"
ceph-mon -f -c "$conf" -i a </dev/null >>"$state/log/mon.out" 2>&1 &
echo $! >"$state/mon.pid"

# All monitor commands go through one ceph process (each start costs about a
# second); it exits 0 even when a command fails, so its output tells.
osd_uuid="$(cat /proc/sys/kernel/random/uuid)"
output="$(printf 'osd new %s 0\n' "$osd_uuid" | timeout 60 ceph -c "$conf" 2>&1)" ||
  give_up "the monitor did not answer: $output"
if grep -q Error <<<"$output"; then
  give_up "a monitor command failed: $output"
fi
ceph-osd -c "$conf" -i 0 --mkfs --osd-uuid "$osd_uuid" >>"$state/log/mkfs.out" 2>&1 ||
  give_up "ceph-osd --mkfs failed; see $state/log/mkfs.out"
ceph-osd -f -c "$conf" -i 0 </dev/null >>"$state/log/osd.out" 2>&1 &
echo $! >"$state/osd.pid"

# The user, with its pools and zone, before the gateway: the two would
# otherwise both make the zone. It waits until the OSD is up. No bucket limit:
# every test makes buckets of its own.
output="$(timeout 60 radosgw-admin -c "$conf" user create --uid=dvk-test --display-name="dvk test" \
            --access-key="$ACCESS_KEY" --secret="$SECRET_KEY" --max-buckets=0 2>&1)" ||
  give_up "radosgw-admin user create failed: $output"

echo rgw >"$state/name"
launch_gateway "$conf" "$rgw_port" rgw || give_up "radosgw did not start; see $state/log"
publish "$rgw_port"
started=1
echo "rgw-start: radosgw (pid $pid) on 127.0.0.1:$rgw_port, ready after $((SECONDS - start_time)) s"
