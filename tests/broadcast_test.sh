#!/usr/bin/env bash
# One forged announcement to a link's broadcast or multicast address buys no
# reply: three lumorx --reply, each with several readers, on one bridge; an
# announcement that asks for a result, sent to the subnet's broadcast
# address, to 255.255.255.255 and to ff02::1, must bring nothing back, while
# one sent to a server's own address brings its one result. The sender's
# kernel counts what came back (nftables), which is the truth; each server's
# results count what it ignored.
# Usage: broadcast_test.sh <lumorx> <lumo_forge>; exit status 77 where the
# namespaces or the tools cannot be had.
set -euo pipefail
lumorx=$1
forge=$2
source "$(dirname "$0")/own_namespace.sh"
start_path_test broadcast_test bridge_hosts "ip nft nsenter" "$0" "$@"

net=10.81.0
bridge_hosts_setup "$net" 3 || skip "no bridge or veth here"
readers=$(($(nproc) < 4 ? $(nproc) : 4))
port=$((20000 + RANDOM % 20000))  # any port is free in namespaces this new
servers=()
for n in 1 2 3; do
  # nsenter becomes lumorx, so the PID is lumorx's own, which the end stops.
  nsenter --net=/proc/${bridge_holders[$((n - 1))]}/ns/net "$lumorx" --reply --idle=0.3 \
    --readers="$readers" --results="$work/results$n.jsonl" "$port" >"$work/server$n.txt" \
    2>"$work/server$n.err" &
  servers+=($!)
done
# The cleanup at exit stops every server whose PID is in $server.
server="${servers[*]}"
for n in 1 2 3; do
  for _ in $(seq 200); do grep -q 'Waiting' "$work/server$n.txt" && break; sleep 0.05; done
done
# Each server's link-local address answers neighbour discovery only once
# its duplicate detection is done.
sleep 2

# What comes back from the servers' port.
nft add table inet lumo
nft add chain inet lumo input '{ type filter hook input priority 0; }'
nft add rule inet lumo input udp sport "$port" counter
back() { nft list chain inet lumo input | sed -n 's/.*counter packets \([0-9]*\).*/\1/p'; }

failed=0
"$forge" "$net.255" "$port" announce:1:1
# The limited broadcast leaves by the default route.
ip route add default dev br0 2>/dev/null || true
"$forge" 255.255.255.255 "$port" announce:1:1 ||
  echo "broadcast_test: no route for the limited broadcast here: sent to the subnet's only"
"$forge" "ff02::1%br0" "$port" announce:1:1 ||
  echo "broadcast_test: no IPv6 multicast on the bridge here"
sleep 1
verdict "no reply to a broadcast or multicast announcement (came back: $(back))" [ "$(back)" = 0 ]

# A server's own address still gets its one result, and its results count
# what it ignored before.
"$forge" "$net.2" "$port" announce:1:1
"$forge" "$net.2" "$port" test:0:0
for _ in $(seq 100); do [ "$(back)" = 1 ] && break; sleep 0.05; done
verdict "one reply to an announcement to the server's own address (came back: $(back))" \
  [ "$(back)" = 1 ]
for _ in $(seq 100); do [ -s "$work/results1.jsonl" ] && break; sleep 0.05; done
ignored=$(sed -n 's/.*"ignored_not_unicast":\([0-9]*\).*/\1/p' "$work/results1.jsonl")
echo "broadcast_test: the first server's results: $(cat "$work/results1.jsonl" 2>/dev/null | head -c 300)"
verdict "the server counts the announcements it ignored (${ignored:-none})" \
  [ "${ignored:-0}" -ge 1 ]
for n in 2 3; do
  verdict "server $n measured nothing" [ ! -s "$work/results$n.jsonl" ]
done
for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
server=
exit "$failed"
