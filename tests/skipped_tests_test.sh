#!/usr/bin/env bash
# tools/skipped_tests.sh over a ctest log of the test's own: a GoogleTest
# skip with a reason of two lines, a script's skip, a pass and a failure
# that print something like a skip, and a skip without a reason.
# Usage: skipped_tests_test.sh <source dir>
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "skipped_tests_test: $*" >&2; exit 1; }

mkdir -p "$work/Testing/Temporary"
block() {  # <index> <name> <output>
  printf '%s/5 Testing: %s\n%s/5 Test: %s\nCommand: "x"\nOutput:\n' "$1" "$2" "$1" "$2"
  printf -- '----------------------------------------------------------\n%s\n<end of output>\n' "$3"
  printf 'Test time =   0.01 sec\n----------------------------------------------------------\n'
  printf 'Test Passed.\n\n'
}
{
  block 1 Suite.Skips $'[ RUN      ] Suite.Skips\n/a b/x_test.cc:12: Skipped\nno namespace here\n(unshare -r -n)\n[  SKIPPED ] Suite.Skips (0 ms)'
  block 2 Suite.Passes $'[ RUN      ] Suite.Passes\nthe word Skipped in passing\n[       OK ] Suite.Passes (0 ms)'
  block 3 ScriptTest $'CPackDeb: - Generating dependency list\nscript_test: skipped: no tool here (Debian: tool)'
  block 4 Suite.Bare $'/x_test.cc:3: Skipped\n\nGoogle Test trace:\n/x_test.cc:2: a case\n[  SKIPPED ] Suite.Bare (0 ms)'
  block 5 OtherTest $'other_test: every file in place'
} >"$work/Testing/Temporary/LastTest.log"

expected='Skipped tests (3):
  Suite.Skips: no namespace here (unshare -r -n)
  ScriptTest: no tool here (Debian: tool)
  Suite.Bare: no reason given'
got=$(bash "$source_dir/tools/skipped_tests.sh" "$work")
[ "$got" = "$expected" ] || fail "printed:"$'\n'"$got"$'\n'"not:"$'\n'"$expected"

rm "$work/Testing/Temporary/LastTest.log"
block 1 Suite.Passes '[       OK ] Suite.Passes (0 ms)' >"$work/Testing/Temporary/LastTest.log"
got=$(bash "$source_dir/tools/skipped_tests.sh" "$work")
[ -z "$got" ] || fail "printed '$got' where nothing was skipped"
echo "skipped_tests_test: every skip named with its reason"
