#!/usr/bin/env bash
# lumotx and lumorx on a path that loses and copies datagrams: two network
# namespaces of the test's own on a veth pair, nftables dropping a random
# share of the test datagrams as they arrive and copying a share as they
# leave. The truth is the kernel's count in the receiver's namespace: the
# UDP datagrams delivered to lumorx, less the announcement. Every printed
# count must equal it, with one reader and with several (--readers).
# Usage: lossy_path_test.sh <lumorx> <lumotx> [runs per case]; exit status
# 77 where the namespaces or the tools cannot be had.
set -euo pipefail
lumorx=$1
lumotx=$2
runs=${3:-3}
source "$(dirname "$0")/own_namespace.sh"
start_path_test lossy_path_test two_hosts "ip nft ethtool nsenter" "$0" "$@"

# This namespace sends (10.77.0.1); the holder's receives (10.77.0.2), single
# datagrams on the path, as on a wire.
status=0
two_hosts_setup 10.77.0 || status=$?
[ "$status" != 1 ] || skip "no veth here"
[ "$status" != 2 ] || skip "segmentation cannot be turned off on veth"

# One measurement of 10 x 40, small enough for any user's receive queue
# with its copies: what lumorx printed, and the truth.
measure() {
  local port=$1 readers=$2 out="$work/server.txt" in_before rcvbuf_before
  : >"$out"
  # nsenter becomes lumorx, so the PID is lumorx's own.
  nsenter --net=/proc/$holder/ns/net "$lumorx" --idle=2 --readers="$readers" "$port" \
    >"$out" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 200); do grep -q 'Waiting' "$out" && break; sleep 0.05; done
  in_before=$(udp_field InDatagrams receiving)
  rcvbuf_before=$(socket_drops receiving)
  "$lumotx" 10.77.0.2 "$port" 10 "$PACKETS" >/dev/null
  for _ in $(seq 600); do grep -q 'Received number' "$out" && break; sleep 0.05; done
  kill -TERM "$server"
  wait "$server" || true
  server=
  printed=$(sed -n 's/^Received number of packets - //p' "$out")
  delivered=$(($(udp_field InDatagrams receiving) - in_before - 1))
  rcvbuf_errors=$(($(socket_drops receiving) - rcvbuf_before))
}

nft_counter() {  # packets of the first counter in the ruleset of a namespace
  "$@" nft list ruleset | sed -n 's/.*counter packets \([0-9]*\).*/\1/p' | head -1
}

# Impairs the path to a port: drops a share of the test datagrams as they
# arrive, or copies a share of the trains as they leave.
impair() {
  local kind=$1 per_mille=$2 port=$3
  nft flush ruleset
  receiving nft flush ruleset
  if [ "$kind" = loss ]; then
    receiving nft add table inet lumo
    receiving nft add chain inet lumo input '{ type filter hook input priority 0; }'
    receiving nft add rule inet lumo input udp dport "$port" @th,64,32 0x54657374 \
      numgen random mod 1000 lt "$per_mille" counter drop
  else
    # The output hook sees a sender's train before it is cut, so a copy
    # is a copy of a whole train.
    nft add table ip lumo
    nft add chain ip lumo output '{ type filter hook output priority 0; }'
    nft add rule ip lumo output udp dport "$port" @th,64,32 0x54657374 \
      numgen random mod 1000 lt "$per_mille" counter dup to 10.77.0.2 device va
  fi
}

PACKETS=40
BURST=$((10 * PACKETS))
failed=0
port=$((20000 + RANDOM % 20000))  # any port is free in a namespace this new
several=$(($(nproc) < 4 ? $(nproc) : 4))
for case in "loss 20 1" "loss 200 1" "copies 200 1" "loss 200 $several" "copies 200 $several"; do
  set -- $case
  kind=$1
  per_mille=$2
  readers=$3
  for run in $(seq "$runs"); do
    # With copies, a datagram this host's queue dropped hides which ones
    # arrived: such a run says nothing of lumorx (a busy machine held it
    # back), so it is measured again, up to three times in all.
    for attempt in 1 2 3; do
      port=$((port + 1))
      impair "$kind" "$per_mille" "$port"
      measure "$port" "$readers"
      [ "$kind" = copies ] && [ "$rcvbuf_errors" != 0 ] && [ "$attempt" != 3 ] || break
      echo "lossy_path_test: copies run $run: this host's queue dropped $rcvbuf_errors, measuring again"
    done
    if [ "$kind" = loss ]; then
      dropped=$(nft_counter receiving)
      truth=$delivered
      low=$truth
      detail="nftables dropped $dropped, socket drops $rcvbuf_errors"
      [ $((delivered + dropped + rcvbuf_errors)) = "$BURST" ] || detail="$detail, NOT ALL ACCOUNTED"
    else
      copied=$(nft_counter)
      # Copies only: every original arrived unless this host dropped one;
      # then the distinct datagrams lie between the burst less the drops
      # and the whole burst.
      truth=$BURST
      low=$((BURST - rcvbuf_errors))
      detail="nftables copied $copied trains, $((delivered - BURST)) copies delivered, socket drops $rcvbuf_errors"
    fi
    if [ "$printed" = "$truth" ]; then
      verdict=exact
    elif [ -n "$printed" ] && [ "$printed" -ge "$low" ] && [ "$printed" -le "$truth" ]; then
      verdict="within what this host dropped"
    else
      verdict=WRONG
      failed=1
    fi
    echo "lossy_path_test: $kind $((per_mille / 10)).$((per_mille % 10))%, $readers readers, run $run: printed $printed, truth $truth ($detail): $verdict"
  done
done
exit $failed
