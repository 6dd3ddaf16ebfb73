# What the benchmarks of one search across a shaped path share (sourced
# after tests/own_namespace.sh has started the path test): the three hosts
# with a tbf bottleneck on the router's outgoing hop, the sender's trains
# cut before they leave it, lumorx answering on the receiver, and the
# reading of lumotx's results.

# The bottleneck's bucket, in bytes.
shaped_burst=1600

# shaped_search_up <lumorx> <rate> <limit> [ipv4-only]: the hosts and the
# bottleneck, and lumorx waiting on $port; with ipv4-only, IPv6 is off on
# every host, so that nothing but the bursts crosses the devices.
shaped_search_up() {
  three_hosts_setup || skip "no veth pair or forwarding router here"
  [ "${4:-}" != ipv4-only ] || three_hosts_ipv4_only
  tc qdisc replace dev va root noqueue 2>/dev/null || true
  ethtool -K va tx-udp-segmentation off >/dev/null 2>&1 || true
  port=$((20000 + RANDOM % 20000))
  routing tc qdisc add dev rb root tbf rate "$2" burst "$shaped_burst" limit "$3"
  nsenter --net=/proc/$receiver/ns/net "$1" --reply --idle=0.3 "$port" \
    >"$work/server.txt" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 200); do grep -q 'Waiting' "$work/server.txt" && break; sleep 0.05; done
}

# bottleneck_per_second <rate> <size>: datagrams of <size> bytes a second
# through a bottleneck of <rate> (Nmbit), at 42 bytes of headers each.
bottleneck_per_second() {
  awk -v r="$1" -v s="$2" 'BEGIN { sub(/mbit/, "", r); print r * 1e6 / 8 / (s + 42) }'
}

# shaped_capacity <limit> <size>: the datagrams of <size> bytes that the
# bottleneck's queue and bucket hold, each 42 bytes of headers more.
shaped_capacity() {
  awk -v l="$1" -v s="$2" -v b="$shaped_burst" 'BEGIN { print (l + b) / (s + 42) }'
}

# search_trials <results.jsonl>: each trial's datagrams, lost and send time
# in seconds, a line each, in the order they ran.
search_trials() {
  grep -v '"summary"' "$1" | sed -n \
    's/.*"expected":\([0-9]*\).*"lost":\([0-9]*\).*"send_seconds":\([-0-9.e]*\).*/\1 \2 \3/p'
}
