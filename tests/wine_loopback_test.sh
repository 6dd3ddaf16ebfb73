#!/usr/bin/env bash
# The Windows programs under wine beside the native ones, on loopback: a
# lumotx.exe burst counted whole by the native lumorx, and a native lumotx
# burst counted whole by lumorx.exe, which a Ctrl-C (SIGINT to wine, which
# hands it on as CTRL_C_EVENT) then stops with "Finish". Wine cannot deliver
# Ctrl-Break, so that stop is not tried here.
# Usage: wine_loopback_test.sh <native build dir> <windows build dir>; exit
# status 77 where wine cannot run here. WINEPREFIX is the caller's.
set -euo pipefail
native=$1
windows=$2
skip() { echo "wine_loopback_test: skipped: $*"; exit 77; }
fail() { echo "wine_loopback_test: $*" >&2; failed=1; }
command -v wine >/dev/null || skip "no wine here"
export WINEDEBUG=-all
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
# A UDP port below the range the system gives to unbound sockets, that no
# socket of this host holds where ss (iproute2, the tests' package) can
# tell.
free_port() {
  local port held=
  if command -v ss >/dev/null; then held=$(ss -Haun | awk '{ n = split($4, a, ":"); print a[n] }'); fi
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 12000))
    grep -qx "$port" <<<"$held" || { echo "$port"; return; }
  done
  return 1
}
# Waits up to 60 s for <text> in <file>.
wait_for() {
  for _ in $(seq 600); do
    grep -qF -- "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

# lumotx.exe to the native lumorx, both with one key: Windows' keyed hash
# and this system's seal and check each other's datagrams, and lumotx.exe
# prints the result it took. Windows ends its console lines with CR LF.
port=$(free_port)
printf '%s\n' 0f1e2d3c4b5a69788796a5b4c3d2e1f0 >"$work/key"
chmod 600 "$work/key"
"$native/lumorx" --idle=2 --reply --key-file="$work/key" "$port" >"$work/native.txt" 2>&1 &
server=$!
wait_for "Waiting ..." "$work/native.txt" || fail "the native lumorx did not start"
wine "$windows/lumotx.exe" --wait=20 --key-file="$work/key" 127.0.0.1 "$port" 10 1000 \
  >"$work/client.txt" 2>&1 || fail "lumotx.exe failed: $(cat "$work/client.txt")"
grep -qxF $'Received number of packets - 10000\r' "$work/client.txt" ||
  fail "lumotx.exe took no sealed result: $(cat -A "$work/client.txt")"
expected_client=$(printf 'IP address of Server - 127.0.0.1\r\nUDP port number      - %s\r\nNumber of threads    - 10\r\nNumber of packets    - 1000\r' "$port")
[ "$(head -4 "$work/client.txt")" = "$expected_client" ] ||
  fail "lumotx.exe printed: $(cat -A "$work/client.txt")"
wait_for "Received number of packets" "$work/native.txt" ||
  fail "the native lumorx did not count the burst"
grep -qxF "Received number of packets - 10000" "$work/native.txt" ||
  fail "the native lumorx did not count 10 x 1000 whole: $(cat "$work/native.txt")"
kill -INT "$server"
wait "$server" || fail "the native lumorx did not end well"
server=

# The native lumotx to lumorx.exe, which Windows cannot give a queue beyond
# the system's limit: a burst that a queue of net.core.rmem_max, doubled,
# holds at 856 bytes a datagram.
rmem_max=$(cat /proc/sys/net/core/rmem_max)
packets=1000
[ $((2 * rmem_max / 856)) -ge 10000 ] || packets=40
port=$(free_port)
wine "$windows/lumorx.exe" --idle=2 "$port" >"$work/server.txt" 2>&1 &
server=$!
wait_for "Waiting ..." "$work/server.txt" || fail "lumorx.exe did not start: $(cat "$work/server.txt")"
"$native/lumotx" 127.0.0.1 "$port" 10 "$packets" >/dev/null
wait_for "Received number of packets" "$work/server.txt" || fail "lumorx.exe did not count the burst"
expected=$(printf 'Waiting ...\r\nReading ...\r\nExpected number of packets - %s\r\nReceived number of packets - %s\r' \
  $((10 * packets)) $((10 * packets)))
sed -n '4,7p' "$work/server.txt" >"$work/counts.txt"
[ "$(cat "$work/counts.txt")" = "$expected" ] ||
  fail "lumorx.exe printed: $(cat -A "$work/server.txt")"
kill -INT "$server"
status=0
wait "$server" || status=$?
server=
[ "$status" = 0 ] || fail "lumorx.exe ended with status $status after Ctrl-C"
[ "$(tail -1 "$work/server.txt")" = $'Finish\r' ] || fail "lumorx.exe did not finish: $(cat -A "$work/server.txt")"
echo "wine_loopback_test: lumotx.exe 10 x 1000 (its sealed result taken) and lumotx 10 x $packets counted whole, Ctrl-C finished lumorx.exe"
exit $failed
