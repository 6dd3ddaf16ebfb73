#!/usr/bin/env bash
# The back-to-back search across a path with a known buffer: three network
# namespaces of the test's own (sender, router, receiver) with static
# neighbours, no queue on the sender's veth and its trains cut before they
# leave it, and a tbf bottleneck on the router's hop to the receiver. A
# datagram of S bytes counts S + 42 bytes at that qdisc, so its queue and
# bucket hold C = (limit + burst) / (S + 42) datagrams. The truth is the
# kernel's counters: the tbf's drops, the receiver's RcvbufErrors, the
# sender's SndbufErrors.
# Usage: sweep_path_test.sh <lumorx> <lumotx> [searches] [results directory];
# exit status 77 where the namespaces or the tools cannot be had. With a
# results directory each sweep's JSON Lines stay there (the benchmark).
set -euo pipefail
lumorx=$1
lumotx=$2
searches=${3:-3}
keep=${4:-}
source "$(dirname "$0")/own_namespace.sh"
start_path_test sweep_path_test three_hosts "ip tc ethtool nsenter awk" "$0" "$@"

three_hosts_setup || skip "no veth pair or forwarding router here"
tc qdisc replace dev va root noqueue 2>/dev/null || true
ethtool -K va tx-udp-segmentation off >/dev/null 2>&1 || skip "segmentation cannot be turned off on veth"

failed=0
port=$((20000 + RANDOM % 20000))  # any port is free in namespaces this new
verdict() {  # <case> <condition>...
  local what=$1
  shift
  if "$@"; then echo "sweep_path_test: $what: as expected"; else
    echo "sweep_path_test: $what: WRONG"
    failed=1
  fi
}
# The number of JSON field <name> in <line>.
field() { sed -n "s/.*\"$1\":\([-0-9.e+]*\).*/\1/p" <<<"$2"; }
# Whether <value> lies within <low> and <high>.
within() { awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v >= lo && v <= hi) }'; }

# One search across a bottleneck of <rate> with <limit> and <burst> bytes,
# with datagrams of <size> bytes from <threads> threads: one step of the
# search is that many datagrams.
search() {
  local size=$1 rate=$2 limit=$3 burst=$4 threads=$5 what="$1 bytes at $2, limit $3, threads $5"
  local results="$work/sweep-$size-$limit-$threads.jsonl" out="$work/client.txt"
  port=$((port + 1))
  routing tc qdisc replace dev rb root tbf rate "$rate" burst "$burst" limit "$limit"
  nsenter --net=/proc/$receiver/ns/net "$lumorx" --reply --idle=0.3 "$port" \
    >"$work/server.txt" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 200); do grep -q 'Waiting' "$work/server.txt" && break; sleep 0.05; done
  local drops_before rcvbuf_before sndbuf_before inputs_before started
  drops_before=$(qdisc_drops rb routing)
  rcvbuf_before=$(udp_field RcvbufErrors receiving)
  sndbuf_before=$(udp_field SndbufErrors)
  inputs_before=$(input_queue_drops)
  started=$(date +%s.%N)
  local status=0
  timeout 600 "$lumotx" --sweep --repeat="$searches" --size="$size" --results="$results" \
    10.78.2.2 "$port" "$threads" >"$out" 2>"$work/client.err" || status=$?
  local seconds
  seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  kill -TERM "$server"
  wait "$server" || true
  server=
  local drops rcvbuf sndbuf inputs lost=0 line summary
  drops=$(($(qdisc_drops rb routing) - drops_before))
  rcvbuf=$(($(udp_field RcvbufErrors receiving) - rcvbuf_before))
  sndbuf=$(($(udp_field SndbufErrors) - sndbuf_before))
  inputs=$(($(input_queue_drops) - inputs_before))
  while read -r line; do
    [ -n "$(field lost "$line")" ] && lost=$((lost + $(field lost "$line")))
  done <"$results"
  summary=$(tail -1 "$results")
  local capacity whole_min whole_max buffer trials
  capacity=$(awk -v l="$limit" -v b="$burst" -v s="$size" 'BEGIN { print (l + b) / (s + 42) }')
  whole_min=$(sed -n 's/.*"largest_whole_datagrams":{"max":\([0-9.]*\),"median":[0-9.]*,"min":\([0-9.]*\)}.*/\2/p' <<<"$summary")
  whole_max=$(sed -n 's/.*"largest_whole_datagrams":{"max":\([0-9.]*\),.*/\1/p' <<<"$summary")
  buffer=$(field implied_buffer_datagrams "$summary")
  trials=$(field trials "$summary")
  echo "sweep_path_test: $what: C = $capacity datagrams; largest whole $whole_min to $whole_max," \
    "implied buffer ${buffer:-none}; $trials trials in $seconds s; lost $lost, router dropped $drops," \
    "receiver RcvbufErrors $rcvbuf, input queues $inputs, sender SndbufErrors $sndbuf, status $status"
  [ -z "$keep" ] || cp "$results" "$out" "$keep/"
  [ -z "$keep" ] || mv "$keep/client.txt" "$keep/sweep-$size-$limit-$threads.txt"
  sed 's/^/  /' "$work/client.err"
  exact() { [ "$status" = 0 ] && [ "$lost" = $((drops + rcvbuf + inputs)) ] && [ "$sndbuf" = 0 ]; }
  largest() {
    within "$whole_min" "$(awk -v c="$capacity" 'BEGIN { print 0.95 * c }')" \
      "$(awk -v c="$capacity" 'BEGIN { print 1.10 * c }')" &&
      within "$whole_max" 0 "$(awk -v m="$whole_min" -v t="$threads" -v c="$capacity" \
        'BEGIN { print m + (t > 0.08 * c ? t : 0.08 * c) }')"
  }
  implied() {
    [ -n "$buffer" ] && within "$buffer" "$(awk -v c="$capacity" 'BEGIN { print 0.95 * c }')" \
      "$(awk -v c="$capacity" 'BEGIN { print 1.05 * c }')"
  }
  # The largest whole burst left the bucket's worth at once and the rest at
  # the bottleneck's rate.
  spread() {
    local best=0 best_spread=0 n
    while read -r line; do
      [ "$(field lost "$line")" = 0 ] || continue
      n=$(field expected "$line")
      if [ "$n" -gt "$best" ]; then best=$n; best_spread=$(field arrival_spread_seconds "$line"); fi
    done < <(grep -v summary "$results")
    local bytes_per_second
    bytes_per_second=$(awk -v r="$rate" 'BEGIN { sub(/mbit/, "", r); print r * 1e6 / 8 }')
    local wire
    wire=$(awk -v n="$best" -v s="$size" -v b="$burst" -v r="$bytes_per_second" \
      'BEGIN { print (n * (s + 42) - b) / r }')
    echo "  largest whole trial: $best datagrams, spread $best_spread s, on the wire $wire s"
    # Above it by up to 2%, or by two milliseconds: on a busy host the
    # router's bucket refills late (its timer fires late, and what it would
    # have gathered past the bucket's size is lost) and the receiving side's
    # softirq may run late; CI once saw 1.4 ms over 14.3 ms on two cores.
    # A spread that took in anything but the burst (the announcement, the
    # idle wait) lies far beyond either bound.
    within "$best_spread" "$(awk -v w="$wire" 'BEGIN { print 0.98 * w }')" \
      "$(awk -v w="$wire" 'BEGIN { print (1.02 * w > w + 0.002 ? 1.02 * w : w + 0.002) }')"
  }
  verdict "$what: the lost are the router's and the receiver's drops; the sender dropped none" exact
  verdict "$what: the largest whole burst lies within 0.95 C and 1.10 C, its searches within a step or 8% of C" largest
  verdict "$what: the implied buffer lies within 5% of C" implied
  verdict "$what: a whole burst's spread is its time on the wire" spread
}

search 24 10mbit 16384 1600 1
search 24 10mbit 65536 1600 1
search 512 100mbit 65536 1600 1
search 1472 100mbit 65536 1600 1
exit $failed
