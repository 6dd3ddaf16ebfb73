#!/usr/bin/env bash
# A forged ICMP error ends no wait: lumotx --wait toward a lumorx that is
# held (SIGSTOP) while its burst waits in its queue; port unreachables for
# lumotx's socket are forged from a host off the path and from the server's
# own address; once lumorx goes on, its result must still be taken (status
# 0, the counts). The path: two namespaces of the test's own on a veth
# pair, the forger's raw socket in the server's.
# Usage: forged_icmp_test.sh <lumorx> <lumotx> <lumo_forge>; exit status 77
# where the namespaces or the tools cannot be had.
set -euo pipefail
lumorx=$1
lumotx=$2
forge=$3
source "$(dirname "$0")/own_namespace.sh"
start_path_test forged_icmp_test two_hosts "ip ss ethtool nsenter" "$0" "$@"

status=0
two_hosts_setup 10.82.0 || status=$?
[ "$status" != 1 ] || skip "no veth here"
port=$((20000 + RANDOM % 20000))  # any port is free in namespaces this new
nsenter --net=/proc/$holder/ns/net "$lumorx" --reply --idle=0.5 "$port" >"$work/server.txt" \
  2>"$work/server.err" &
server=$!
for _ in $(seq 200); do grep -q 'Waiting' "$work/server.txt" && break; sleep 0.05; done

failed=0
for from in 10.82.0.9 10.82.0.2; do
  kill -STOP "$server"
  timeout 60 "$lumotx" --wait=10 10.82.0.2 "$port" 1 10 >"$work/client.txt" 2>"$work/client.err" &
  client=$!
  client_port=
  for _ in $(seq 200); do
    client_port=$(ss -u -n -a "dst 10.82.0.2:$port" | awk 'NR > 1 { split($4, a, ":"); print a[2]; exit }')
    [ -n "$client_port" ] && break
    sleep 0.02
  done
  sleep 0.3  # the burst has left
  receiving "$forge" icmp "$from" 10.82.0.1 "$client_port" 10.82.0.2 "$port" ||
    skip "no raw socket here"
  receiving "$forge" icmp "$from" 10.82.0.1 "$client_port" 10.82.0.2 "$port"
  sleep 0.5
  kill -CONT "$server"
  result=0
  wait "$client" || result=$?
  echo "forged_icmp_test: port unreachable forged from $from: lumotx status $result"
  sed 's/^/  /' "$work/client.err"
  verdict "from $from: the result is still taken" \
    grep -q '^Received number of packets - 10$' "$work/client.txt"
  verdict "from $from: status 0" [ "$result" = 0 ]
done
exit "$failed"
