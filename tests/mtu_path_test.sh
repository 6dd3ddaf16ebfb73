#!/usr/bin/env bash
# Datagrams of every size across a router whose links have the MTU of
# Ethernet (1500 bytes): three network namespaces of the test's own, over
# IPv4 and IPv6. A datagram larger than the route's MTU cannot go as a
# segment of a train; it must still leave, fragmented by the sender's stack,
# and arrive whole. The truth is the receiver's kernel: the datagrams it
# reassembled (Ip ReasmOKs, Ip6ReasmOKs) and delivered.
# Usage: mtu_path_test.sh <lumorx> <lumotx>; exit status 77 where the
# namespaces or the tools cannot be had.
set -euo pipefail
lumorx=$1
lumotx=$2
source "$(dirname "$0")/own_namespace.sh"
start_path_test mtu_path_test three_hosts "ip nsenter" "$0" "$@"

three_hosts_setup || skip "no veth pair or forwarding router here"
three_hosts_add_ipv6 || skip "no IPv6 on a veth pair here"
three_hosts_ethernet_mtu

failed=0
port=$((20000 + RANDOM % 20000))  # any port is free in namespaces this new
reassembled() {  # <ipv4|ipv6>: the receiver's count of reassembled datagrams
  if [ "$1" = ipv4 ]; then
    receiving awk '$1 == "Ip:" { if (!n) { for (i = 2; i <= NF; i++) col[$i] = i; n = 1 } else print $col["ReasmOKs"] }' /proc/net/snmp
  else
    receiving awk '$1 == "Ip6ReasmOKs" { print $2 }' /proc/net/snmp6
  fi
}

# One burst of <threads> x <packets> datagrams of <size> bytes to <address>.
burst() {
  local family=$1 address=$2 size=$3 threads=$4 packets=$5 out="$work/server.txt"
  local what="$size bytes over $family"
  port=$((port + 1))
  : >"$out"
  nsenter --net=/proc/$receiver/ns/net "$lumorx" --idle=1 "$port" >"$out" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 200); do grep -q 'Waiting' "$out" && break; sleep 0.05; done
  local before status=0 queue_before
  before=$(reassembled "$family")
  queue_before=$(socket_drops receiving)
  timeout 60 "$lumotx" --size="$size" "$address" "$port" "$threads" "$packets" >/dev/null \
    2>"$work/client.err" || status=$?
  for _ in $(seq 600); do grep -q 'Received number' "$out" && break; sleep 0.05; done
  kill -TERM "$server"
  wait "$server" || true
  server=
  local printed fragmented mtu_ip
  printed=$(sed -n 's/^Received number of packets - //p' "$out")
  fragmented=$(($(reassembled "$family") - before))
  # A queue of an ordinary user's stock size holds few reassembled
  # datagrams of the largest size: what it turned away reached this host
  # and was lost there, which lumorx says, not on the way.
  local queue_drops=$(($(socket_drops receiving) - queue_before))
  local expected=$((threads * packets)) header=28
  [ "$family" = ipv6 ] && header=48
  # Datagrams that do not fit 1500 bytes at the IP layer arrive as
  # fragments, every one of them.
  local fragments=0
  [ $((size + header)) -le 1500 ] || fragments=$expected
  echo "mtu_path_test: $what: printed ${printed:-nothing} of $expected, reassembled $fragmented," \
    "the receiving queue dropped $queue_drops, lumotx status $status"
  sed 's/^/  /' "$work/client.err"
  whole() { [ "$printed" = $((expected - queue_drops)) ] && [ "$status" = 0 ]; }
  counted() { [ "$fragmented" = "$fragments" ]; }
  verdict "$what: the burst arrives whole, less what the receiving queue dropped" whole
  verdict "$what: the receiver reassembled every fragmented datagram" counted
}

for size in 1472 1473 9000 65507; do
  # Fewer of the larger sizes, which a stock queue holds few of.
  packets=50
  [ "$size" -le 1473 ] || packets=10
  [ "$size" -le 9000 ] || packets=2
  burst ipv4 10.78.2.2 "$size" 2 "$packets"
  burst ipv6 fd00:78:2::2 "$size" 2 "$packets"
done
exit $failed
