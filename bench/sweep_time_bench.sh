#!/usr/bin/env bash
# How long a search takes on a clean path (no bottleneck): two namespaces
# of the benchmark's own on a veth pair that carries single datagrams, as a
# wire does. Two builds of lumotx, each with its own lumorx, in turn, for 1
# and 10 threads at 24 and 1472 bytes: the median seconds of <runs> searches
# each, and their ratio. Run by hand:
#   bash bench/sweep_time_bench.sh <lumorx> <lumotx> <other lumorx> <other lumotx> [runs]
set -euo pipefail
lumorx=$1
lumotx=$2
other_lumorx=$3
other_lumotx=$4
runs=${5:-3}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/own_namespace.sh"
start_path_test sweep_time_bench two_hosts "ip ethtool nsenter awk" "$0" "$@"
status=0
two_hosts_setup 10.83.0 || status=$?
[ "$status" != 1 ] || skip "no veth here"
receiving ip neigh replace 10.83.0.1 lladdr "$(mac_of va)" dev vb nud permanent
servers=()
for pair in "$lumorx 21001" "$other_lumorx 21002"; do
  set -- $pair
  nsenter --net=/proc/$holder/ns/net "$1" --reply --idle=0.2 "$2" >/dev/null 2>&1 &
  servers+=($!)
done
server="${servers[*]}"
sleep 0.5
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for threads in 1 10; do
  for size in 24 1472; do
    : >"$work/a"
    : >"$work/b"
    for _ in $(seq "$runs"); do
      for which in a b; do
        if [ "$which" = a ]; then client=$lumotx port=21001; else client=$other_lumotx port=21002; fi
        start=$(date +%s.%N)
        timeout 600 "$client" --sweep --size="$size" 10.83.0.2 "$port" "$threads" >/dev/null 2>&1 || true
        awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.3f\n", e - s }' >>"$work/$which"
      done
    done
    a=$(median <"$work/a")
    b=$(median <"$work/b")
    echo "sweep_time_bench: $threads threads, $size bytes: $a s against $b s, ratio" \
      "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')"
  done
done
for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
server=
