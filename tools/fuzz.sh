#!/usr/bin/env bash
# Runs each fuzz target for a number of seconds from its seed corpus in
# fuzz/corpus; what it finds on the way goes to a scratch corpus, so the
# repository's stays small. Fails on the first target that fails.
# Usage: fuzz.sh <build dir> <seconds> <target>...
set -euo pipefail
build=$1
seconds=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in "$@"; do
  mkdir -p "$scratch/$target"
  log="$scratch/$target.log"
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$scratch/$target-" "$scratch/$target" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -40 "$log" >&2
    for artifact in "$scratch/$target"-*; do
      [ -e "$artifact" ] && { echo "fuzz: $target failed on:" >&2; od -A d -t x1 "$artifact" | head -20 >&2; }
    done
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: $target: $runs runs in $seconds s, no failure"
done
