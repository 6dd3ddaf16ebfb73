#!/usr/bin/env bash
# How long lumorx's receive queue waits for the size of an announced burst:
# from the announcement's arrival (the kernel's timestamp) to the moment the
# queue had that size (lumorx's results: queue_sized_seconds), for bursts on
# loopback, on a quiet host and with every processor busy. The waiting
# queue must hold what a 10 GbE link delivers in that time.
#
# Usage: queue_resize_bench.sh <lumorx> <lumotx> [bursts=300]
# Run as root for the keeper process that sizes beyond net.core.rmem_max.
set -euo pipefail
lumorx=$1
lumotx=$2
bursts=${3:-300}
work=$(mktemp -d)
server=
load=()
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  for pid in "${load[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The median, 99th percentile and largest of the numbers on standard input,
# in microseconds.
percentiles() {
  sort -g | awk '{ v[NR] = $1 * 1e6 } END {
    if (NR == 0) { print "no figures"; exit }
    p99 = int(NR * 0.99 + 0.5); if (p99 < 1) p99 = 1
    printf "%d bursts: median %.0f us, 99th percentile %.0f us, largest %.0f us\n",
      NR, v[int((NR + 1) / 2)], v[p99], v[NR] }'
}

measure() {  # <label>
  local port=$((20000 + RANDOM % 20000)) results="$work/results-$1.jsonl"
  "$lumorx" --reply --results="$results" --idle=0.2 "$port" >"$work/server.txt" 2>&1 &
  server=$!
  for _ in $(seq 200); do grep -q Waiting "$work/server.txt" && break; sleep 0.05; done
  timeout 600 "$lumotx" --repeat="$bursts" 127.0.0.1 "$port" 10 1000 >/dev/null 2>&1 || true
  kill "$server"
  wait "$server" || true
  server=
  echo -n "queue_resize_bench: $1: "
  sed -n 's/.*"queue_sized_seconds":\([-0-9.e]*\).*/\1/p' "$results" | percentiles
}

measure quiet
# Every processor busy, for as long as the bursts take at most.
for _ in $(seq "$(nproc)"); do
  timeout 600 sh -c 'while :; do :; done' &
  load+=($!)
done
measure "every processor busy"
