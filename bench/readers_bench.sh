#!/usr/bin/env bash
# How fast lumorx takes in and reads a burst that arrives as single
# datagrams, with one reader and with several (--readers), beside
# bench/bare_readers.c with as many sockets: two hosts on one machine
# (tests/two_hosts.sh: segmentation off on the sender's veth, GRO off on
# the receiver's), 100 x 10000 from lumotx, the variants alternated round by
# round. For each: the arrival rate (datagrams over the kernel's first to
# last arrival time), the read rate (datagrams over the time from the
# phase's start, or the first arrival, to the last read), the backlog's
# time_squeeze (/proc/net/softnet_stat) and how the readers shared the
# burst (bare readers only); then lumorx's rates over the bare reader's of
# the same round, min / median / max. A last set compares the bare reader's
# ways of spreading four sockets: the system's hash, the thread byte (as
# lumorx steers), and the receiving processor; and sockets that, unlike
# lumorx's, do not take coalesced trains (UDP_GRO).
#
# Usage: readers_bench.sh <lumorx> <lumotx> <bare_readers> [rounds=7] [readers="1 2 4 8"]
# (make bench, or cmake --build build --target bare_readers, builds the bare reader)
set -euo pipefail
source "$(dirname "$0")/../tests/own_namespace.sh"
enter_own_network_namespace "$0" "$@" || {
  echo "readers_bench: no network namespace can be made here" >&2
  exit 1
}
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH
source "$(dirname "$0")/../tests/two_hosts.sh"
lumorx=$1
lumotx=$2
bare=$3
rounds=${4:-7}
counts=${5:-1 2 4 8}
work=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  two_hosts_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
status=0
two_hosts_setup 10.81.0 || status=$?
[ "$status" = 0 ] || {
  echo "readers_bench: no veth pair with segmentation off here" >&2
  exit 1
}

squeezed() {  # the third column of softnet_stat, summed over the processors
  local sum=0 a b c rest
  while read -r a b c rest; do sum=$((sum + 16#$c)); done </proc/net/softnet_stat
  echo "$sum"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }'; }

port=$((20000 + RANDOM % 20000))
runs="$work/runs.txt"
: >"$runs"
# One burst to a server started by the rest of the line: appends
# "<variant> <round> <arrival M/s> <read M/s> <squeeze> <per socket>".
measure() {  # <variant> <round> <lumorx|bare> <readers> [steer] [gro|plain]
  local variant=$1 round=$2 kind=$3 readers=$4 steer=${5:-thread} gro=${6:-gro} out="$work/server.txt"
  local before after line received arrival reading shares=-
  port=$((port + 1))
  : >"$out"
  if [ "$kind" = lumorx ]; then
    nsenter --net=/proc/$holder/ns/net "$lumorx" --idle=2 --readers="$readers" \
      --results="$work/results.jsonl" "$port" >"$out" 2>/dev/null &
  else
    nsenter --net=/proc/$holder/ns/net "$bare" "$port" "$readers" "$steer" "$gro" >"$out" &
  fi
  server=$!
  for _ in $(seq 200); do grep -q Waiting "$out" && break; sleep 0.05; done
  before=$(squeezed)
  "$lumotx" 10.81.0.2 "$port" 100 10000 >/dev/null
  if [ "$kind" = lumorx ]; then
    for _ in $(seq 600); do grep -q 'Received number' "$out" && break; sleep 0.05; done
    after=$(squeezed)
    kill "$server"
    wait "$server" || true
    line=$(tail -1 "$work/results.jsonl")
    received=$(sed -n 's/.*"received":\([0-9]*\).*/\1/p' <<<"$line")
    arrival=$(sed -n 's/.*"arrival_seconds":\([0-9.e-]*\).*/\1/p' <<<"$line")
    reading=$(sed -n 's/.*"duration_seconds":\([0-9.e-]*\).*/\1/p' <<<"$line")
  else
    for _ in $(seq 600); do grep -q 'received=' "$out" && break; sleep 0.05; done
    after=$(squeezed)
    wait "$server" || true
    line=$(grep 'received=' "$out")
    received=$(($(sed -n 's/.*received=\([0-9]*\).*/\1/p' <<<"$line") - 1))  # the announcement
    arrival=$(sed -n 's/.*arrival_seconds=\([0-9.]*\).*/\1/p' <<<"$line")
    reading=$(sed -n 's/.*read_seconds=\([0-9.]*\).*/\1/p' <<<"$line")
    shares=$(sed -n 's/.*per_socket=\([0-9,]*\).*/\1/p' <<<"$line")
  fi
  server=
  [ "$received" = 1000000 ] || echo "readers_bench: $variant round $round received $received of 1000000" >&2
  awk -v v="$variant" -v r="$round" -v n="$received" -v a="$arrival" -v s="$reading" \
    -v q=$((after - before)) -v p="$shares" \
    'BEGIN { printf "%s %s %.3f %.3f %d %s\n", v, r, n / a / 1e6, n / s / 1e6, q, p }' >>"$runs"
}

for round in $(seq "$rounds"); do
  for readers in $counts; do
    measure "lumorx$readers" "$round" lumorx "$readers"
    measure "bare$readers" "$round" bare "$readers"
  done
  measure bare4hash "$round" bare 4 hash
  measure bare4cpu "$round" bare 4 cpu
  measure bare1plain "$round" bare 1 thread plain
  measure bare4plain "$round" bare 4 thread plain
done

echo "variant: arrival M datagrams/s, read M datagrams/s (min / median / max), time_squeeze (median), shares"
for variant in $(awk '{ print $1 }' "$runs" | awk '!seen[$0]++'); do
  printf '%-10s arrival %s  read %s  squeeze %s  shares %s\n' "$variant" \
    "$(awk -v v="$variant" '$1 == v { print $3 }' "$runs" | spread)" \
    "$(awk -v v="$variant" '$1 == v { print $4 }' "$runs" | spread)" \
    "$(awk -v v="$variant" '$1 == v { print $5 }' "$runs" | median)" \
    "$(awk -v v="$variant" '$1 == v { print $6 }' "$runs" | tail -1)"
done
echo "lumorx over the bare reader with as many sockets, round by round (min / median / max)"
for readers in $counts; do
  printf 'readers %s: arrival %s  read %s\n' "$readers" \
    "$(awk -v a="lumorx$readers" -v b="bare$readers" '$1 == a { x[$2] = $3 } $1 == b { y[$2] = $3 } END { for (r in x) if (r in y) print x[r] / y[r] }' "$runs" | spread)" \
    "$(awk -v a="lumorx$readers" -v b="bare$readers" '$1 == a { x[$2] = $4 } $1 == b { y[$2] = $4 } END { for (r in x) if (r in y) print x[r] / y[r] }' "$runs" | spread)"
done
