#!/usr/bin/env bash
# The back-to-back search across a path that loses besides its buffer:
# three network namespaces of the test's own, links of Ethernet's MTU, a
# tbf bottleneck on the router's hop to the receiver, and nftables on the
# router dropping at random either a fifth of the results on their way
# back, or 1% of the test datagrams before the bottleneck. With lost
# results the figures must be those of the same search on the clean path
# within 2%, each lost result costing at most half a second beyond its time
# (a trial that may have lost waits for lumorx's idle time of 0.2 s and the
# queue's draining); through random loss, the buffer
# must be the tbf's within 5% and the rate its rate within 3%. The truth is
# the tbf's configuration, and its and nftables' counters.
# Usage: impaired_search_test.sh <lumorx> <lumotx> [runs]; exit status 77
# where the namespaces or the tools cannot be had.
set -euo pipefail
lumorx=$1
lumotx=$2
runs=${3:-3}
source "$(dirname "$0")/own_namespace.sh"
start_path_test impaired_search_test three_hosts "ip tc nft nsenter awk" "$0" "$@"
source "$(dirname "$0")/path_figures.sh"

three_hosts_setup || skip "no veth pair or forwarding router here"
three_hosts_ipv4_only
three_hosts_ethernet_mtu
tc qdisc replace dev va root noqueue 2>/dev/null || true

failed=0
port=$((20000 + RANDOM % 20000))  # any port is free in namespaces this new

# nftables on the router: nothing, every fifth result (UDP from the
# server's port, 64 bytes: never the first, whose wait no result before it
# can shorten), or 1% of the test datagrams ("Test") at random.
impair() {
  routing nft flush ruleset
  [ "$1" != none ] || return 0
  routing nft add table inet lumo
  routing nft add chain inet lumo forward '{ type filter hook forward priority 0; }'
  if [ "$1" = results ]; then
    routing nft add rule inet lumo forward udp sport "$port" udp length 72 \
      numgen inc mod 5 eq 4 counter drop
  else
    routing nft add rule inet lumo forward udp dport "$port" @th,64,32 0x54657374 \
      numgen random mod 100 eq 0 counter drop
  fi
}
dropped_by_nft() { routing nft list ruleset | sed -n 's/.*counter packets \([0-9]*\).*/\1/p' | head -1; }

# One search (<searches> of them) of <size>-byte datagrams from one thread
# across a tbf of <rate>, <limit> and <burst>, with <impairment>; sets
# $summary, $seconds and $status.
sweep() {
  local impairment=$1 size=$2 rate=$3 limit=$4 burst=$5 searches=$6 started
  port=$((port + 1))
  routing tc qdisc replace dev rb root tbf rate "$rate" burst "$burst" limit "$limit"
  impair "$impairment"
  : >"$work/server.txt"
  nsenter --net=/proc/$receiver/ns/net "$lumorx" --reply --idle=0.2 "$port" \
    >"$work/server.txt" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 200); do grep -q 'Waiting' "$work/server.txt" && break; sleep 0.05; done
  local results="$work/sweep.jsonl"
  : >"$results"
  started=$(date +%s.%N)
  status=0
  timeout 900 "$lumotx" --sweep --repeat="$searches" --size="$size" --results="$results" \
    10.78.2.2 "$port" 1 >"$work/client.txt" 2>"$work/client.err" || status=$?
  seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  kill -TERM "$server"
  wait "$server" || true
  server=
  summary=$(tail -1 "$results")
  # LUMO_KEEP: a directory where each sweep's results and notes stay.
  [ -z "${LUMO_KEEP:-}" ] || cp "$results" "$LUMO_KEEP/$impairment.jsonl"
  [ -z "${LUMO_KEEP:-}" ] || cp "$work/client.err" "$LUMO_KEEP/$impairment.err"
  echo "impaired_search_test: $impairment: $(summary_figures "$summary"); $seconds s," \
    "status $status; nftables dropped $(dropped_by_nft || echo 0)"
}

# Lost results: a fifth of them, each now costing a moment, not the wait.
lost_results() {
  local clean_buffer clean_rate clean_seconds
  sweep none 512 10mbit 65536 1600 3
  clean_buffer=$(field implied_buffer_datagrams "$summary")
  clean_rate=$(field bottleneck_frame_bits_per_second "$summary")
  clean_seconds=$seconds
  sweep results 512 10mbit 65536 1600 3
  local buffer rate
  buffer=$(field implied_buffer_datagrams "$summary")
  rate=$(field bottleneck_frame_bits_per_second "$summary")
  finished() { [ "$status" = 0 ] && grep -q '"end":"done"' <<<"$summary"; }
  same_buffer() { [ -n "$buffer" ] && [ -n "$clean_buffer" ] && near "$buffer" "$clean_buffer" 0.02; }
  same_rate() { [ -n "$rate" ] && [ -n "$clean_rate" ] && near "$rate" "$clean_rate" 0.02; }
  local lost
  lost=$(dropped_by_nft || echo 0)
  in_time() { awk -v t="$seconds" -v c="$clean_seconds" -v n="${lost:-0}" 'BEGIN { exit !(t <= c + 0.5 * n) }'; }
  verdict "a fifth of the results lost: the search ends as on the clean path" finished
  verdict "a fifth of the results lost: the implied buffer within 2% of the clean path's" same_buffer
  verdict "a fifth of the results lost: the rate within 2% of the clean path's" same_rate
  verdict "a fifth of the results lost: each lost result cost at most half a second" in_time
}

# 1% random loss before a 100 Mbit/s tbf whose queue holds 62 datagrams of
# 512 bytes (554 at the qdisc): the buffer and the rate still show.
random_loss() {
  local run capacity=62 buffer rate good=0
  for run in $(seq "$runs"); do
    sweep random 512 100mbit 32748 1600 3
    buffer=$(field implied_buffer_datagrams "$summary")
    rate=$(field bottleneck_frame_bits_per_second "$summary")
    if [ -n "$buffer" ] && near "$buffer" "$capacity" 0.05 && [ -n "$rate" ] &&
      near "$rate" 100e6 0.03 && grep -q '"random_loss"' <<<"$summary"; then
      good=$((good + 1))
    fi
  done
  every_run() { [ "$good" = "$runs" ]; }
  verdict "1% random loss: in each of $runs runs the buffer within 5% of the tbf's and the rate within 3%" every_run
}

lost_results
random_loss
exit $failed
