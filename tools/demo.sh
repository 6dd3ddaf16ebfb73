#!/usr/bin/env bash
# One measurement on loopback, as an operator runs it: lumorx on a terminal
# of its own, lumotx with its defaults, then Ctrl-C for the server.
set -euo pipefail
build="${1:-build}"
lumorx="$build/lumorx"
lumotx="$build/lumotx"
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $2 seconds for the server's terminal to show $1.
wait_for() {
  for _ in $(seq $(($2 * 10))); do
    grep -q -- "$1" "$work/server.txt" 2>/dev/null && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "demo: the server did not show '$1' in time" >&2
  cat "$work/server.txt" >&2 || true
  return 1
}

# A free port: a taken one makes lumorx end at once with status 1.
mkfifo "$work/keys"
for _ in $(seq 20); do
  port=$((20000 + RANDOM % 30000))
  # script gives lumorx a terminal; the keys written to the fifo are typed on it.
  script -q -f -e -c "'$lumorx' $port" /dev/null <"$work/keys" >"$work/server.txt" 2>&1 &
  server_pid=$!
  exec 3>"$work/keys"
  if wait_for "Waiting \.\.\." 10 2>/dev/null; then break; fi
  exec 3>&-
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
[ -n "$server_pid" ] || { echo "demo: no free UDP port found" >&2; exit 1; }

echo "\$ lumotx 127.0.0.1 $port"
"$lumotx" 127.0.0.1 "$port"
wait_for "Received number of packets" 60
printf '\003' >&3  # Ctrl-C
wait_for "Finish" 20
wait "$server_pid" || true
server_pid=
exec 3>&-

echo
echo "\$ lumorx $port"
tr -d '\r' <"$work/server.txt"
