#!/usr/bin/env bash
# Names every test of the last ctest run in <build dir> that was skipped,
# with its reason, one line each: the GoogleTest reason (the lines between
# "Skipped" and "[  SKIPPED ]", without the trace), or a script's
# "<name>: skipped: <reason>".
# Usage: skipped_tests.sh <build dir>
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  function flush() {
    if (name != "" && skipped) lines[++count] = "  " name ": " (reason == "" ? "no reason given" : reason)
    name = ""; skipped = 0; reason = ""; in_reason = 0
  }
  /^[0-9]+\/[0-9]+ Test: / { flush(); name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
  /^\[  SKIPPED \] / || /^Google Test trace:/ { in_reason = 0; next }
  in_reason { reason = reason (reason == "" ? "" : " ") $0; next }
  /: Skipped$/ { skipped = 1; in_reason = 1; next }
  /^[^ ]+: skipped: / { skipped = 1; reason = $0; sub(/^[^ ]+: skipped: /, "", reason); next }
  END {
    flush()
    if (count == 0) exit
    print "Skipped tests (" count "):"
    for (i = 1; i <= count; i++) print lines[i]
  }
' "$log"
