#!/usr/bin/env bash
# The queueing delay across a path whose queue is known: three network
# namespaces of the test's own (sender, router, receiver), links of
# Ethernet's MTU, a datagram a call (--train=1, and segmentation off on the
# sender's veth), and a tbf of 10 Mbit/s. A datagram of 472 bytes is a frame
# of 514 bytes there, 411.2 us at that rate. The truth is the queue's own
# arithmetic:
# - a lossy burst fills the queue, so its largest delay is what the queue
#   holds at the rate (limit / rate), for limits of 16384 and 65536 bytes;
# - a whole burst of N datagrams behind a bucket of B bytes: the k-th to
#   leave waits ((k + 1) x 514 - B) / rate, so its median, 90th percentile
#   and largest delay follow;
# - the same queue on the sender's own egress is the sender's host part of
#   the delay, not the path's;
# - a search measures the buffer in time as the queue's, where the implied
#   buffer puts it, and loss without delay behind a policer (nftables);
# - a hop delayed by 20 ms each way (vde2, where taps can be had) adds
#   less than a millisecond to the relative delay of a burst that no queue
#   holds.
# Each figure within 5%; a run whose sender was kept from the processor (a
# busy machine) is measured again, up to three times.
# Usage: delay_path_test.sh <lumorx> <lumotx>; exit status 77 where the
# namespaces, the tools or the send times cannot be had.
set -euo pipefail
lumorx=$1
lumotx=$2
source "$(dirname "$0")/own_namespace.sh"
start_path_test delay_path_test three_hosts "ip tc ethtool nft nsenter awk" "$0" "$@"
source "$(dirname "$0")/path_figures.sh"

three_hosts_setup || skip "no veth pair or forwarding router here"
three_hosts_ipv4_only
three_hosts_ethernet_mtu
ethtool -K va tx-udp-segmentation off >/dev/null 2>&1 || skip "segmentation cannot be turned off on veth"

failed=0
port=$((20000 + RANDOM % 20000))  # any port is free in namespaces this new
size=472
frame=514
rate_bits=10000000

# The fields of lumorx's queueing_delay in <line>, and of its sender_host.
delay_object() { sed -n 's/.*"queueing_delay":{\(.*\)}.*/\1/p' <<<"$1" | sed 's/"sender_host":{[^}]*}//'; }
host_object() { sed -n 's/.*"sender_host":{\([^}]*\)}.*/\1/p' <<<"$1"; }
delay_field() { field "$1" "$(delay_object "$2")"; }
host_field() { field "$1" "$(host_object "$2")"; }

# One burst of <threads> x <packets> to the receiver; $line is lumorx's
# results line of it.
burst() {
  local threads=$1 packets=$2 results="$work/results.jsonl"
  port=$((port + 1))
  : >"$results"
  : >"$work/server.txt"
  # nsenter becomes lumorx, so the PID is lumorx's own.
  nsenter --net=/proc/$receiver/ns/net "$lumorx" --reply --idle=0.5 --results="$results" "$port" \
    >"$work/server.txt" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 200); do grep -q 'Waiting' "$work/server.txt" && break; sleep 0.05; done
  timeout 60 "$lumotx" --queueing-delay --train=1 --wait=10 --size="$size" 10.78.2.2 "$port" \
    "$threads" "$packets" >"$work/client.txt" 2>"$work/client.err" || true
  for _ in $(seq 100); do [ -s "$results" ] && break; sleep 0.05; done
  kill -TERM "$server"
  wait "$server" || true
  server=
  line=$(tail -1 "$results")
}

# Milliseconds that the model gives, and whether <got> lies within 5% of it.
model_ms() { awk -v bytes="$1" -v r="$rate_bits" 'BEGIN { printf "%.3f", bytes * 8 / r * 1000 }'; }
close_to() { [ -n "$1" ] && near "$1" "$2" 0.05; }

# A burst that the limits fill: its largest delay is the queue's time.
lossy_case() {
  local limit=$1 expected got attempt
  expected=$(model_ms "$limit")
  for attempt in 1 2 3; do
    routing tc qdisc replace dev rb root tbf rate 10mbit burst 1600 limit "$limit"
    burst 4 $((limit / frame + 300))
    got=$(delay_field max_ms "$line")
    echo "delay_path_test: lossy burst, limit $limit: largest delay ${got:-none} ms," \
      "the queue's $expected ms; lost $(field lost "$line"); try $attempt"
    close_to "$got" "$expected" && break
    sed 's/^/  /' "$work/server.err"
  done
  verdict "a lossy burst behind a limit of $limit bytes waits what the queue holds" close_to "$got" "$expected"
}

# A whole burst of <packets> behind a bucket of 1600 bytes, the queue at
# <device> (rb: the router's; va: the sender's own).
whole_case() {
  local packets=$1 device=$2 attempt p50 p90 top host_top
  # The k-th (from 0) leaves ((k + 1) x frame - 1600) / rate after the
  # first, and the ranks are the nearest ones, as lumorx's.
  read -r p50 p90 top < <(awk -v n="$packets" -v f="$frame" -v r="$rate_bits" 'BEGIN {
    for (k = 0; k < n; k++) { d = ((k + 1) * f - 1600) * 8 / r * 1000; if (d < 0) d = 0; at[k] = d }
    printf "%.3f %.3f %.3f\n", at[int(0.5 * n + 0.999999) - 1], at[int(0.9 * n + 0.999999) - 1], at[n - 1] }')
  each_wait() {
    close_to "$(delay_field p50_ms "$line")" "$p50" && close_to "$(delay_field p90_ms "$line")" "$p90" &&
      close_to "$(delay_field max_ms "$line")" "$top"
  }
  for attempt in 1 2 3; do
    if [ "$device" = rb ]; then
      routing tc qdisc replace dev rb root tbf rate 10mbit burst 1600 limit 131072
    else
      tc qdisc replace dev va root tbf rate 10mbit burst 1600 limit 131072
    fi
    burst 1 "$packets"
    host_top=$(host_field max_ms "$line")
    echo "delay_path_test: whole burst of $packets at $device: median $(delay_field p50_ms "$line")," \
      "90% $(delay_field p90_ms "$line"), at most $(delay_field max_ms "$line") ms against" \
      "$p50, $p90, $top; the sender's host at most ${host_top:-none} ms; lost $(field lost "$line");" \
      "try $attempt"
    each_wait && break
  done
  tc qdisc replace dev va root noqueue 2>/dev/null || tc qdisc del dev va root 2>/dev/null || true
  routing tc qdisc del dev rb root 2>/dev/null || true
  verdict "a whole burst of $packets queued at $device: each datagram waits its place in the queue" each_wait
  if [ "$device" = va ]; then
    verdict "the sender's own queue is named as its host's delay" close_to "$host_top" "$top"
  else
    sender_small() { [ -n "$host_top" ] && awk -v h="$host_top" -v t="$top" 'BEGIN { exit !(h < 0.05 * t) }'; }
    verdict "a queue on the path is not named as the sender's" sender_small
  fi
}

tc qdisc replace dev va root noqueue 2>/dev/null || true
burst 1 10
if grep -q 'does not note when each datagram leaves' "$work/client.err"; then
  skip "this system does not note when each datagram leaves"
fi
lossy_case 16384
lossy_case 65536
whole_case 100 rb
whole_case 100 va

# A search behind the tbf of 65536 bytes measures the buffer in time as
# the queue's (within 5%) and finds it where the implied buffer puts it (no
# note that they differ); behind a policer (nftables' limit, which drops
# and never queues) it measures next to no delay however much was lost.
# <what> names the case; the router holds the bottleneck.
search_case() {
  local what=$1 summary attempt
  for attempt in 1 2 3; do
    port=$((port + 1))
    : >"$sweep_results"
    nsenter --net=/proc/$receiver/ns/net "$lumorx" --reply --idle=0.3 "$port" \
      >"$work/server.txt" 2>"$work/server.err" &
    server=$!
    for _ in $(seq 200); do grep -q 'Waiting' "$work/server.txt" && break; sleep 0.05; done
    if [ "$what" != tbf ]; then add_policer "$port"; fi
    timeout 300 "$lumotx" --sweep --repeat=1 --queueing-delay --size="$size" \
      --results="$sweep_results" 10.78.2.2 "$port" 1 >"$work/sweep.txt" 2>"$work/sweep.err" || true
    kill -TERM "$server"
    wait "$server" || true
    server=
    summary=$(tail -1 "$sweep_results")
    measured=$(field measured_buffer_ms "$summary")
    implied=$(field implied_buffer_ms "$summary")
    echo "delay_path_test: search behind the $what: measured buffer ${measured:-none} ms," \
      "implied ${implied:-none} ms; $(summary_figures "$summary"); try $attempt"
    "${what}_holds" && break
    sed 's/^/  /' "$work/sweep.txt"
  done
  routing nft flush ruleset 2>/dev/null || true
  routing tc qdisc del dev rb root 2>/dev/null || true
}
sweep_results="$work/sweep.jsonl"
# nftables' limit holds a second of its rate besides its burst: a bucket of
# some 1.3 MB here, which only the larger trials overrun.
add_policer() {
  routing nft flush ruleset
  routing nft add table inet lumo
  routing nft add chain inet lumo forward '{ type filter hook forward priority 0; }'
  routing nft add rule inet lumo forward udp dport "$1" limit rate over 1250 kbytes/second \
    burst 32768 bytes drop
}
tbf_holds() {
  close_to "$measured" "$(model_ms 65536)" && ! grep -q '^Note: the datagrams waited' "$work/sweep.txt"
}
policer_holds() {
  [ -n "$measured" ] && awk -v m="$measured" 'BEGIN { exit !(m < 1) }' &&
    grep -q '"lost":[1-9]' "$sweep_results"
}
routing tc qdisc replace dev rb root tbf rate 10mbit burst 1600 limit 65536
search_case tbf
verdict "a search measures the buffer in time as the queue's, where the implied buffer puts it" tbf_holds
search_case policer
verdict "a search behind a policer measures loss without delay" policer_holds

# The delayed hop is a program (wirefilter) that passes a frame every few
# microseconds: a short burst, so that its own queue stays small.
if three_hosts_delay_hop 20 "$work"; then
  under_a_millisecond() { [ -n "$got" ] && awk -v g="$got" 'BEGIN { exit !(g < 1) }'; }
  for attempt in 1 2 3; do
    burst 1 20
    got=$(delay_field max_ms "$line")
    echo "delay_path_test: across 20 ms each way: largest delay ${got:-none} ms;" \
      "lost $(field lost "$line"); try $attempt"
    under_a_millisecond && break
  done
  verdict "a delayed hop adds no relative delay" under_a_millisecond
else
  echo "delay_path_test: no taps or vde2 here: the delayed hop is left out"
fi
exit $failed
