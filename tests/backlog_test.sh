#!/usr/bin/env bash
# lumorx names what its host dropped below its socket: two network
# namespaces of the test's own on a veth pair that carries single datagrams,
# with the host's input backlog lowered to 32 datagrams a CPU
# (net.core.netdev_max_backlog, which only the host's own network namespace
# has; it is restored on every way out). A burst from 100 threads then
# overflows the backlog, and the receiving veth counts the drops: that is
# the truth. lumorx's count is short by exactly that many, and its note,
# its results and its reply must name them as its host's.
# Usage: backlog_test.sh <lumorx> <lumotx>; exit status 77 where the
# namespaces, the tools or the host's backlog cannot be had. Run alone: the
# lowered backlog is the whole host's.
set -euo pipefail
lumorx=$1
lumotx=$2
limit=/proc/sys/net/core/netdev_max_backlog
if [ -z "${LUMO_OWN_NAMESPACE:-}" ]; then
  if [ ! -w "$limit" ]; then
    echo "backlog_test: skipped: the host's input backlog (net.core.netdev_max_backlog) cannot be lowered here (root in the host's network namespace can)"
    exit 77
  fi
  saved=$(cat "$limit")
  trap 'echo "$saved" >"$limit"' EXIT
  echo 32 >"$limit"
  status=0
  LUMO_OWN_NAMESPACE=1 unshare -n bash "$0" "$@" || status=$?
  exit "$status"
fi
source "$(dirname "$0")/own_namespace.sh"
start_path_test backlog_test two_hosts "ip ethtool nsenter" "$0" "$@"

status=0
two_hosts_setup 10.80.0 || status=$?
[ "$status" != 1 ] || skip "no veth here"
[ "$status" != 2 ] || skip "segmentation cannot be turned off on veth"

rx_dropped() { receiving ip -s link show dev vb | awk '/RX:/ { getline; print $4 }'; }
failed=0
port=$((20000 + RANDOM % 20000))  # any port is free in namespaces this new
for attempt in 1 2 3; do
  port=$((port + 1))
  out="$work/server.txt"
  results="$work/results.jsonl"
  : >"$out"
  : >"$results"
  # nsenter becomes lumorx, so the PID is lumorx's own.
  nsenter --net=/proc/$holder/ns/net "$lumorx" --idle=2 --reply --results="$results" "$port" \
    >"$out" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 200); do grep -q 'Waiting' "$out" && break; sleep 0.05; done
  before=$(rx_dropped)
  rcvbuf_before=$(socket_drops receiving)
  client_status=0
  timeout 120 "$lumotx" --wait=30 10.80.0.2 "$port" 100 1000 >"$work/client.txt" \
    2>"$work/client.err" || client_status=$?
  for _ in $(seq 600); do grep -q '}' "$results" && break; sleep 0.05; done
  kill -TERM "$server"
  wait "$server" || true
  server=
  dropped=$(($(rx_dropped) - before))
  rcvbuf=$(($(socket_drops receiving) - rcvbuf_before))
  printed=$(sed -n 's/^Received number of packets - //p' "$out" | head -1)
  line=$(head -1 "$results")
  at_most=$(sed -n 's/.*"host_dropped_below_socket":{"at_most":\([0-9]*\),.*/\1/p' <<<"$line")
  echo "backlog_test: attempt $attempt: printed $printed of 100000, the receiving veth dropped" \
    "$dropped, socket drops $rcvbuf, lumorx names up to ${at_most:-nothing}, lumotx status $client_status"
  sed 's/^/  lumorx: /' "$work/server.err" | grep -v 'receive queue' || true
  sed 's/^/  lumotx: /' "$work/client.err"
  [ "$dropped" = 0 ] || break
  echo "backlog_test: the backlog did not overflow; measuring again"
done
[ "$dropped" != 0 ] || skip "the backlog of 32 never overflowed here: the receiving side kept up"

counted() { [ "$printed" = $((100000 - dropped - rcvbuf)) ]; }
named() { [ "$at_most" = "$dropped" ] && grep -q '"host_limited":true' <<<"$line"; }
noted() { grep -q "below lumorx's socket" "$work/server.err" && grep -q 'backlogs\? of CPU' "$work/server.err"; }
# The veth's sending end counts its peer's drops too; they are not the
# sender's.
not_sender() { ! grep -q "this host's own queues" "$work/client.err"; }
told() { grep -q "lumorx's host dropped up to $dropped datagrams below its socket" "$work/client.err"; }
verdict "lumorx's count is short by what the veth dropped" counted
verdict "the results name exactly the device's drops, and the measurement is host-limited" named
verdict "lumorx's note names the backlog" noted
verdict "lumotx is told by the result" told
verdict "lumotx does not take the receiver's drops for its own" not_sender
exit $failed
