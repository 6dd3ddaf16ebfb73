#!/usr/bin/env bash
# Whether lumotx's send time is the time its bursts took to enter the
# bottleneck: the search of the sweep-path test at one size and limit, with
# the router's own receive times of each trial's test datagrams (a packet
# socket on its ingress, bench/ingress_times.c) beside the send time in
# lumotx's results. Per trial: datagrams, lumotx's send time, the span at
# the router's ingress, and the difference in microseconds and in datagrams
# at the bottleneck's rate; then the medians over the lossy trials.
# The router's receive times are the moments it forwarded each datagram
# only with net.core.netdev_tstamp_prequeue=0 (a setting of the whole host:
# set it by hand as root before the run, and back to 1 after); at 1 they are
# the moments the sender's device queued them for the router.
# The packet socket costs the router's processing, which on this machine
# runs in the sender's own calls, so the sender is slower here than in the
# test: read the lossy trials of a search whose largest whole burst is near
# the test's.
# Run by hand, after `cmake --build build --target ingress_times`:
#   bash bench/ingress_bench.sh build/lumorx build/lumotx build/ingress_times \
#     [size [limit [rate [searches]]]]
set -euo pipefail
lumorx=$1
lumotx=$2
ingress_times=$3
size=${4:-512}
limit=${5:-65536}
rate=${6:-100mbit}
searches=${7:-3}
source "$(dirname "$0")/../tests/own_namespace.sh"
start_path_test ingress_bench three_hosts "ip tc ethtool nsenter awk" "$0" "$@"
source "$(dirname "$0")/shaped_search.sh"
shaped_search_up "$lumorx" "$rate" "$limit"
routing "$ingress_times" ra "$port" 100 "$size" >"$work/ingress.txt" &
sniffer=$!
for _ in $(seq 200); do grep -q ready "$work/ingress.txt" && break; sleep 0.05; done
"$lumotx" --sweep --repeat="$searches" --size="$size" --results="$work/results.jsonl" \
  10.78.2.2 "$port" 1 >/dev/null 2>"$work/client.err" || true
sleep 0.3
kill -TERM "$sniffer"
wait "$sniffer" || true

per_second=$(bottleneck_per_second "$rate" "$size")
echo "ingress_bench: $size bytes at $rate, limit $limit: $per_second datagrams/s at the bottleneck"
echo "datagrams lost send_s ingress_s difference_us difference_datagrams"
search_trials "$work/results.jsonl" >"$work/trials.txt"
grep -v ready "$work/ingress.txt" >"$work/bursts.txt"
echo "ingress_bench: $(wc -l <"$work/trials.txt") trials, $(wc -l <"$work/bursts.txt") bursts at the ingress"
paste -d ' ' "$work/trials.txt" "$work/bursts.txt" | awk -v r="$per_second" '
  NF == 7 {
    if ($1 != $4) { mismatched++; next }
    d = $7 - $3
    printf "%d %d %.6f %.6f %.1f %.2f\n", $1, $2, $3, $7, d * 1e6, d * r
    if ($2 > 0) print d >"/dev/stderr"
  }
  END { if (mismatched) print mismatched " trials whose ingress count differs (left out)" }' \
  2>"$work/lossy.txt"
sort -g "$work/lossy.txt" | awk -v r="$per_second" '{ v[NR] = $1 } END {
  if (NR == 0) exit
  m = v[int((NR + 1) / 2)]
  printf "median over %d lossy trials: %.1f us, %.2f datagrams\n", NR, m * 1e6, m * r }'
