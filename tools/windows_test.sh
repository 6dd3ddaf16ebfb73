#!/usr/bin/env bash
# The tests of the Windows build under wine, in a wine prefix of the build's
# own: wineboot first, so that wine's background processes are up before a
# test's pipes exist and do not hold them; the unit tests; the programs
# beside the native ones of <native build dir>; the prefix's wineserver is
# ended afterwards.
# Usage: windows_test.sh <windows build dir> <wine prefix> <native build dir>
set -euo pipefail
build=$1
export WINEPREFIX=$2
native=$3
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer
mkdir -p "$WINEPREFIX"
wineboot --init >/dev/null 2>&1 || { echo "windows_test: wine cannot start here" >&2; exit 1; }
status=0
ctest --test-dir "$build" --output-on-failure --no-tests=error || status=$?
loopback=0
bash "$(dirname "$0")/../tests/wine_loopback_test.sh" "$native" "$build" || loopback=$?
[ "$loopback" = 0 ] || [ "$loopback" = 77 ] || status=$loopback
wineserver --kill || true
exit $status
