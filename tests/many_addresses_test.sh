#!/usr/bin/env bash
# lumorx --reply on a server with two addresses of each family: two network
# namespaces of the test's own on a veth pair. lumotx --wait to each address
# must get its result, and from that address: the sender's kernel counts
# what came back from each (nftables counters), which is the truth.
# Usage: many_addresses_test.sh <lumorx> <lumotx>; exit status 77 where the
# namespaces or the tools cannot be had.
set -euo pipefail
lumorx=$1
lumotx=$2
source "$(dirname "$0")/own_namespace.sh"
start_path_test many_addresses_test two_hosts "ip nft ethtool nsenter" "$0" "$@"

status=0
two_hosts_setup 10.79.0 || status=$?
[ "$status" != 1 ] || skip "no veth here"
receiving ip addr add 10.79.0.3/24 dev vb
ip addr add fd00:79::1/64 dev va nodad || skip "no IPv6 on a veth pair here"
receiving ip addr add fd00:79::2/64 dev vb nodad
receiving ip addr add fd00:79::3/64 dev vb nodad
ip neigh replace 10.79.0.3 lladdr "$(mac_of vb receiving)" dev va nud permanent
for address in fd00:79::2 fd00:79::3; do
  ip -6 neigh replace "$address" lladdr "$(mac_of vb receiving)" dev va nud permanent
done
receiving ip -6 neigh replace fd00:79::1 lladdr "$(mac_of va)" dev vb nud permanent
receiving ip neigh replace 10.79.0.1 lladdr "$(mac_of va)" dev vb nud permanent

port=$((20000 + RANDOM % 20000))  # any port is free in namespaces this new
# nsenter becomes lumorx, so the PID is lumorx's own.
nsenter --net=/proc/$holder/ns/net "$lumorx" --reply --idle=0.5 "$port" >"$work/server.txt" \
  2>"$work/server.err" &
server=$!
for _ in $(seq 200); do grep -q 'Waiting' "$work/server.txt" && break; sleep 0.05; done

# What arrives from the server's port, counted by its source address.
nft add table inet lumo
nft add chain inet lumo input '{ type filter hook input priority 0; }'
for address in 10.79.0.2 10.79.0.3; do
  nft add rule inet lumo input ip saddr "$address" udp sport "$port" counter
done
for address in fd00:79::2 fd00:79::3; do
  nft add rule inet lumo input ip6 saddr "$address" udp sport "$port" counter
done
from() {  # <address>: the datagrams that came back from it
  nft list chain inet lumo input | grep -F "saddr $1 " | sed -n 's/.*counter packets \([0-9]*\).*/\1/p'
}

failed=0
for address in 10.79.0.2 10.79.0.3 fd00:79::2 fd00:79::3; do
  result=0
  timeout 30 "$lumotx" --wait=5 "$address" "$port" 2 10 >"$work/client.txt" 2>"$work/client.err" ||
    result=$?
  counted=$(sed -n 's/^Received number of packets - //p' "$work/client.txt")
  echo "many_addresses_test: to $address: lumotx status $result, its result says ${counted:-nothing}," \
    "datagrams back from $address: $(from "$address")"
  sed 's/^/  /' "$work/client.err"
  if [ "$result" = 0 ] && [ "$counted" = 20 ] && [ "$(from "$address")" = 1 ]; then
    echo "many_addresses_test: to $address: the result came from that address: as expected"
  else
    echo "many_addresses_test: to $address: the result came from that address: WRONG"
    failed=1
  fi
done
exit $failed
