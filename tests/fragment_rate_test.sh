#!/usr/bin/env bash
# The search's bytes where the stack fragments each datagram: three network
# namespaces of the test's own with links of Ethernet's MTU (1500 bytes)
# and a tbf bottleneck on the router's hop to the receiver, which counts
# every fragment as a frame of its own. The truth is the tbf's byte
# counter: what one more datagram of the size costs there, measured by
# sending 100 and 600 of them through it. The search's frame rate must be
# the tbf's rate within 2%, its bytes a datagram the tbf's own.
# Usage: fragment_rate_test.sh <lumorx> <lumotx>; exit status 77 where the
# namespaces or the tools cannot be had.
set -euo pipefail
lumorx=$1
lumotx=$2
source "$(dirname "$0")/own_namespace.sh"
start_path_test fragment_rate_test three_hosts "ip tc nsenter awk" "$0" "$@"
source "$(dirname "$0")/path_figures.sh"

three_hosts_setup || skip "no veth pair or forwarding router here"
three_hosts_add_ipv6 || skip "no IPv6 on a veth pair here"
three_hosts_ethernet_mtu
tc qdisc replace dev va root noqueue 2>/dev/null || true

failed=0
port=$((20000 + RANDOM % 20000))  # any port is free in namespaces this new
sent_bytes() { routing tc -s qdisc show dev rb | sed -n 's/.*Sent \([0-9]*\) bytes.*/\1/p' | head -1; }

start_server() {
  port=$((port + 1))
  : >"$work/server.txt"
  nsenter --net=/proc/$receiver/ns/net "$lumorx" --reply --idle=0.2 "$port" \
    >"$work/server.txt" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 200); do grep -q 'Waiting' "$work/server.txt" && break; sleep 0.05; done
}
stop_server() {
  kill -TERM "$server"
  wait "$server" || true
  server=
}

# The bytes the tbf counts for one datagram of <size> to <address>: the
# difference between bursts of 600 and of 100, divided by 500 and rounded,
# so that the announcements' bytes drop out, and so do those of a stray
# packet of the hosts' own (IPv6's neighbour and listener messages cross the
# same queue) in one burst and not the other. The bucket and queue hold
# both whole.
bytes_at_the_shaper() {
  local address=$1 size=$2 before count
  local -A sent
  routing tc qdisc replace dev rb root tbf rate 1gbit burst 4mb limit 8mb
  start_server
  for count in 100 600; do
    before=$(sent_bytes)
    "$lumotx" --wait=10 --size="$size" "$address" "$port" 1 "$count" >/dev/null
    sent[$count]=$(($(sent_bytes) - before))
  done
  stop_server
  echo $(((sent[600] - sent[100] + 250) / 500))
}

# A search of <size>-byte datagrams to <address> across a tbf of <rate>
# Mbit/s; a search whose rate lies out of bounds (a busy machine, whose
# sender or router ran late) is measured again, up to three times.
search() {
  local family=$1 address=$2 size=$3 rate=$4 truth summary reported attempt measured
  local what="$size bytes over $family at $rate Mbit/s"
  truth=$(bytes_at_the_shaper "$address" "$size")
  for attempt in 1 2 3; do
    routing tc qdisc replace dev rb root tbf rate "${rate}mbit" burst 4000 limit 131072
    start_server
    local results="$work/sweep-$family.jsonl"
    : >"$results"
    timeout 300 "$lumotx" --sweep --repeat=2 --size="$size" --results="$results" \
      "$address" "$port" 1 >"$work/client.txt" 2>"$work/client.err" || true
    stop_server
    summary=$(tail -1 "$results")
    measured=$(field bottleneck_frame_bits_per_second "$summary")
    reported=$(awk -v f="$measured" -v d="$(field bottleneck_datagrams_per_second "$summary")" \
      'BEGIN { if (d > 0) printf "%.0f", f / 8 / d }')
    echo "fragment_rate_test: $what: the tbf counts $truth bytes a datagram, lumotx ${reported:-none};" \
      "frame rate ${measured:-none} bit/s; implied buffer $(field implied_buffer_datagrams "$summary")" \
      "datagrams of C = $(awk -v t="$truth" 'BEGIN { printf "%.1f", 135072 / t }'); try $attempt"
    if [ -n "$measured" ] && within "$measured" "$(awk -v r="$rate" 'BEGIN { print 0.98 * r * 1e6 }')" \
      "$(awk -v r="$rate" 'BEGIN { print 1.02 * r * 1e6 }')"; then
      break
    fi
    sed 's/^/  /' "$work/client.err"
  done
  same_bytes() { [ "$reported" = "$truth" ]; }
  rate_within() {
    [ -n "$measured" ] && within "$measured" "$(awk -v r="$rate" 'BEGIN { print 0.98 * r * 1e6 }')" \
      "$(awk -v r="$rate" 'BEGIN { print 1.02 * r * 1e6 }')"
  }
  verdict "$what: lumotx counts the bytes a datagram that the shaper counts" same_bytes
  verdict "$what: the frame rate lies within 2% of the shaper's" rate_within
}

search IPv4 10.78.2.2 4000 50
search IPv6 fd00:78:2::2 1472 50
exit $failed
