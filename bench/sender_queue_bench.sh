#!/usr/bin/env bash
# How a burst leaves a sending host whose interface is slower than lumotx:
# three hosts on one machine (tests/three_hosts.sh), a tbf queue of
# 10 Mbit/s on the sender's own veth. For each lumotx given, runs of
# 10 x 1000 and 100 x 1000 to lumorx: the time from the first datagram to
# the last at lumorx (its results' arrival_seconds) beside what the rate
# allows (66 bytes a datagram at the queue), lumotx's processor time, and
# the tries the queue turned away. Loopback only needs no such path: see
# lumo_bench's sender part.
#
# Usage: sender_queue_bench.sh <lumorx> <label>=<lumotx>... [runs=5]
# A lumotx with another wait between tries comes from a build of its own:
#   cmake -S . -B build-wait0 -DLUMO_QUEUE_WAIT_LONGEST_MICROSECONDS=0
#   cmake --build build-wait0 --target lumotx
set -euo pipefail
source "$(dirname "$0")/../tests/own_namespace.sh"
enter_own_network_namespace "$0" "$@" || {
  echo "sender_queue_bench: no network namespace can be made here" >&2
  exit 1
}
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH
source "$(dirname "$0")/../tests/three_hosts.sh"
lumorx=$1
shift
runs=5
variants=()
for argument in "$@"; do
  case "$argument" in
    runs=*) runs=${argument#runs=} ;;
    *=*) variants+=("$argument") ;;
  esac
done
work=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  three_hosts_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
three_hosts_setup
tc qdisc add dev va root tbf rate 10mbit burst 16kb limit 32kb

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

port=$((20000 + RANDOM % 20000))
for shape in "10 1000" "100 1000"; do
  set -- $shape
  threads=$1 packets=$2
  allowed=$(awk -v n=$((threads * packets)) 'BEGIN { printf "%.3f", n * 66 * 8 / 10e6 }')
  echo "$threads x $packets at 10 Mbit/s: the rate allows ${allowed} s"
  # The variants in turn, run by run, so that drift of the machine falls on all.
  for run in $(seq "$runs"); do
    for variant in "${variants[@]}"; do
      label=${variant%%=*}
      lumotx=${variant#*=}
      port=$((port + 1))
      results="$work/$label.jsonl"
      nsenter --net=/proc/$receiver/ns/net "$lumorx" --idle=2 --results="$work/run.jsonl" \
        "$port" >"$work/server.txt" 2>/dev/null &
      server=$!
      for _ in $(seq 200); do grep -q 'Waiting' "$work/server.txt" && break; sleep 0.05; done
      drops_before=$(qdisc_drops va)
      # Processor time, user and system, of lumotx (bash's own timing).
      TIMEFORMAT='%U %S'
      { time timeout 120 "$lumotx" 10.78.2.2 "$port" "$threads" "$packets" >/dev/null 2>&1 || true; } \
        2>"$work/time"
      for _ in $(seq 600); do [ -s "$work/run.jsonl" ] && break; sleep 0.05; done
      kill -TERM "$server"
      wait "$server" || true
      server=
      # One JSON line; "lost" is a key of its top level only.
      for key in arrival_seconds lost; do
        grep -o "\"$key\":[0-9.e-]*" "$work/run.jsonl" | head -1 | cut -d: -f2 | tr '\n' ' ' >>"$results"
      done
      rm -f "$work/run.jsonl"
      awk '{ printf "%s ", $1 + $2 }' "$work/time" >>"$results"
      echo "$(($(qdisc_drops va) - drops_before))" >>"$results"
    done
  done
  for variant in "${variants[@]}"; do
    label=${variant%%=*}
    results="$work/$label.jsonl"
    arrival=$(awk '{ print $1 }' "$results" | median)
    most_lost=$(awk '{ print $2 }' "$results" | sort -n | tail -1)
    cpu=$(awk '{ print $3 }' "$results" | median)
    tries=$(awk '{ print $4 }' "$results" | median)
    echo "  $label: first to last $(printf '%.3f' "$arrival") s (median of $runs), $(awk -v a="$arrival" -v b="$allowed" 'BEGIN { printf "%.3f", a / b }') of the rate's," \
      "most lost $most_lost of $((threads * packets)), lumotx processor ${cpu} s, tries turned away $tries"
    rm -f "$results"
  done
done
