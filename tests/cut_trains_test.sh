#!/usr/bin/env bash
# The largest burst, cut into single datagrams before it leaves the sending
# host, as a NIC without segmentation offload sends it: two network
# namespaces of the test's own on a veth pair with tx-udp-segmentation off on
# the sender's side and GRO off on the receiver's. lumorx, which may force its
# queue's size there (it is root of the namespaces' user namespace, or root),
# must receive every datagram of 100 x 10000 in every run, with one reader
# and with four (--readers, or as many as there are processors), and its
# queues must drop none. The truth is the receiving kernel's Udp counters.
# A run in which this machine sized lumorx's queue later than lumorx is
# built for (5 ms) and only the waiting queue dropped (lumorx's results
# tell) says nothing of lumorx, and goes again, up to three times.
# Usage: cut_trains_test.sh <lumorx> <lumotx> [runs]; exit status 77 where
# the namespaces or the tools cannot be had.
set -euo pipefail
lumorx=$1
lumotx=$2
runs=${3:-3}
source "$(dirname "$0")/own_namespace.sh"
start_path_test cut_trains_test two_hosts "ip ethtool nsenter ss" "$0" "$@"

# This namespace sends (10.79.0.1); the holder's receives (10.79.0.2), single
# datagrams on the path, as on a wire.
status=0
two_hosts_setup 10.79.0 || status=$?
[ "$status" != 1 ] || skip "no veth here"
[ "$status" != 2 ] || skip "segmentation cannot be turned off on veth"

failed=0
port=$((20000 + RANDOM % 20000))  # any port is free in a namespace this new
several=$(($(nproc) < 4 ? $(nproc) : 4))
starved=0
for readers in 1 "$several"; do
for run in $(seq "$runs"); do
for attempt in 1 2 3; do
  port=$((port + 1))
  out="$work/server.txt"
  : >"$out"
  # nsenter becomes lumorx, so the PID is lumorx's own (a shell function
  # would leave a shell's PID, and lumorx running after the test).
  : >"$work/results.jsonl"
  nsenter --net=/proc/$holder/ns/net "$lumorx" --idle=2 --readers="$readers" \
    --results="$work/results.jsonl" "$port" >"$out" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 200); do grep -q 'Waiting' "$out" && break; sleep 0.05; done
  rb=$(receiving ss -u -a -n -m "sport = :$port" | sed -n 's/.*,rb\([0-9]*\),.*/\1/p' | head -1)
  # Only a lumorx that may force its queue's size holds the burst cut into
  # single datagrams (856 bytes each); this kernel may not let the root of
  # an ordinary user's namespaces force it. Where it cannot, its start-up
  # note says how much its queue can hold.
  if grep -q "^Note: the receive queue holds only about" "$work/server.err"; then
    skip "lumorx could not force its queue's size here: run as root"
  fi
  in_before=$(udp_field InDatagrams receiving)
  rcvbuf_before=$(socket_drops receiving)
  "$lumotx" 10.79.0.2 "$port" 100 10000 >/dev/null
  for _ in $(seq 1200); do grep -q 'Received number' "$out" && break; sleep 0.05; done
  kill -TERM "$server"
  wait "$server" || true
  server=
  printed=$(sed -n 's/^Received number of packets - //p' "$out")
  delivered=$(($(udp_field InDatagrams receiving) - in_before - 1))
  rcvbuf_errors=$(($(socket_drops receiving) - rcvbuf_before))
  noted=$(grep -c "does not measure the path" "$work/server.err" || true)
  sized=$(sed -n 's/.*"queue_sized_seconds":\([-0-9.e]*\).*/\1/p' "$work/results.jsonl")
  noted_drops=$(sed -n 's/.*"host_drops":\([0-9]*\).*/\1/p' "$work/results.jsonl")
  before_sized=$(sed -n 's/.*"dropped_before_queue_sized":\([0-9]*\).*/\1/p' "$work/results.jsonl")
  echo "cut_trains_test: $readers readers, run $run: waiting queue ${rb:-?} bytes, printed $printed" \
    "of 1000000, delivered $delivered, socket drops $rcvbuf_errors, host-drop notes $noted," \
    "queue sized after ${sized:-?} s, ${before_sized:-?} of lumorx's ${noted_drops:-?} drops before"
  # lumorx's waiting queue holds what a 10 Gbit/s link brings in 5 ms, and
  # its queue is sized for the burst within that on a busy host: a run in
  # which this machine let it size the queue later than that, and only the
  # waiting queue dropped, measured the machine, and goes again.
  if [ "$rcvbuf_errors" != 0 ] && [ -n "$sized" ] && [ -n "$before_sized" ] &&
    [ "$before_sized" = "$noted_drops" ] && awk -v s="$sized" 'BEGIN { exit !(s > 0.005) }'; then
    echo "cut_trains_test: $readers readers, run $run: the queue was sized only $sized s after" \
      "the announcement (a busy machine); measuring again"
    [ "$attempt" != 3 ] || starved=$((starved + 1))
    continue
  fi
  if [ "$printed" = 1000000 ] && [ "$delivered" = 1000000 ] && [ "$rcvbuf_errors" = 0 ] &&
    [ "$noted" = 0 ]; then
    echo "cut_trains_test: $readers readers, run $run: whole, as expected"
  else
    echo "cut_trains_test: $readers readers, run $run: WRONG"
    sed 's/^/  /' "$work/server.err"
    failed=1
  fi
  break
done
done
done
[ "$starved" = 0 ] || [ "$failed" != 0 ] ||
  skip "$starved runs found the queue sized late three times (a busy machine)"
exit $failed
