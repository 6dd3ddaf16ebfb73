#!/usr/bin/env bash
# Runs each fuzz target for a number of seconds from its seed corpus in
# fuzz/corpus; what it finds on the way goes to a scratch corpus, so the
# repository's stays small. A target keeps one processor busy, so as many
# run at once as there are processors. Fails when any target fails, after
# showing what it failed on.
# Usage: fuzz.sh <build dir> <seconds> <target>...
set -euo pipefail
build=$1
seconds=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
at_once=$(nproc 2>/dev/null || echo 1)

# One target: its exit status in $scratch/<target>.status.
fuzz_one() {
  local target=$1 status=0
  mkdir -p "$scratch/$target"
  "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$scratch/$target-" "$scratch/$target" "fuzz/corpus/$target" \
    >"$scratch/$target.log" 2>&1 || status=$?
  echo "$status" >"$scratch/$target.status"
}

running=0
for target in "$@"; do
  if [ "$running" -ge "$at_once" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=0
for target in "$@"; do
  log="$scratch/$target.log"
  if [ "$(cat "$scratch/$target.status")" != 0 ]; then
    failed=1
    tail -40 "$log" >&2
    for artifact in "$scratch/$target"-*; do
      [ -e "$artifact" ] && { echo "fuzz: $target failed on:" >&2; od -A d -t x1 "$artifact" | head -20 >&2; }
    done
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target: $runs runs in $seconds s, no failure"
done
exit "$failed"
