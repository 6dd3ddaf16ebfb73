#!/usr/bin/env bash
# lumotx and lumorx across a router, with a slow hop: three network
# namespaces of the test's own (sender, router, receiver) on two veth pairs,
# a tbf queue on one hop. The truth is the kernel's counters: the tbf's
# drops, Udp SndbufErrors on the sender, Udp InDatagrams and the socket drops
# (InErrors) on the receiver.
# - The sender's own interface is the slowest hop: every burst arrives whole,
#   whatever the sender's queue turned away, and lumotx says it waited (a
#   run in which a busy machine dropped beyond the sender goes again).
# - The router's outgoing hop is the bottleneck: lumorx's lost count is the
#   router's drops plus the receiver's (and what a busy machine's input
#   queues turned away), exactly; the sender drops nothing. The sender runs
#   on one processor, so that one processor enqueues on the router's queue.
# Usage: sender_queue_test.sh <lumorx> <lumotx> [runs]; exit status 77 where
# the namespaces or the tools cannot be had.
set -euo pipefail
lumorx=$1
lumotx=$2
runs=${3:-3}
source "$(dirname "$0")/own_namespace.sh"
start_path_test sender_queue_test three_hosts "ip tc ethtool nsenter taskset" "$0" "$@"

three_hosts_setup || skip "no veth pair or forwarding router here"
# The queues carry the bursts alone: their counts are the truth here, and
# lumotx's.
three_hosts_ipv4_only

# Until the receiver's count of datagrams has stopped growing and the hops'
# queues are empty: what is still on its way is not yet lost.
settle() {
  local before now
  now=$(udp_field InDatagrams receiving)
  for _ in $(seq 100); do
    sleep 0.1
    before=$now
    now=$(udp_field InDatagrams receiving)
    [ "$now" = "$before" ] && [ "$(qdisc_backlog va)" = 0 ] &&
      [ "$(qdisc_backlog rb routing)" = 0 ] && return
  done
}

# One burst of $1 x $2 to lumorx in the receiver, which ends a phase once
# nothing has arrived for $3 seconds: what lumorx printed, what lumotx said,
# and the counters around it, read once the path is empty.
measure() {
  local threads=$1 packets=$2 idle=$3 out="$work/server.txt"
  port=$((port + 1))
  : >"$out"
  # nsenter becomes lumorx, so the PID is lumorx's own.
  nsenter --net=/proc/$receiver/ns/net "$lumorx" --idle="$idle" "$port" >"$out" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 200); do grep -q 'Waiting' "$out" && break; sleep 0.05; done
  local in_before rcvbuf_before sndbuf_before
  in_before=$(udp_field InDatagrams receiving)
  rcvbuf_before=$(socket_drops receiving)
  sndbuf_before=$(udp_field SndbufErrors)
  client_status=0
  "${sender_pinned[@]}" timeout 120 "$lumotx" 10.78.2.2 "$port" "$threads" "$packets" \
    >/dev/null 2>"$work/client.err" || client_status=$?
  for _ in $(seq 1200); do grep -q 'Received number' "$out" && break; sleep 0.05; done
  settle
  kill -TERM "$server"
  wait "$server" || true
  server=
  printed=$(sed -n 's/^Received number of packets - //p' "$out")
  burst=$((threads * packets))
  delivered=$(($(udp_field InDatagrams receiving) - in_before - 1))
  rcvbuf_errors=$(($(socket_drops receiving) - rcvbuf_before))
  sndbuf_errors=$(($(udp_field SndbufErrors) - sndbuf_before))
  client_said=$(cat "$work/client.err")
}

port=$((20000 + RANDOM % 20000))  # any port is free in namespaces this new
sender_pinned=()  # a command that lumotx runs under

# The sender's interface is the slowest hop. Its bucket holds a whole train
# (64 datagrams are 4224 bytes at the queue), so the queue turns away whole
# trains: those it turns away while a sender waits for it are told (ENOBUFS,
# Udp SndbufErrors) and go again; those it takes in from a sender that came
# while another held it, and drops later, are told to nobody. The first kind
# costs nothing; the second is this host's loss, and lumotx must name it
# from the device's counters: the entries beyond SndbufErrors exactly, and
# up to a train's datagrams each. Only where none was dropped unseen may it
# say that the loss lies beyond this host.
# A run in which a hop beyond the sender dropped (the machine was too busy
# to forward) says nothing of the sender, and is measured again.
# A bucket smaller than a train cuts the train itself and drops what does
# not fit, each datagram an entry, while the send succeeds.
slow_sender() {  # <queue> <threads> <packets>
  local what="slow sender ($1) $2 x $3"
  set_queue "$1"
  for attempt in 1 2 3; do
    drops_before=$(qdisc_drops va)
    inputs_before=$(input_queue_drops)
    measure "$2" "$3" 10
    drops=$(($(qdisc_drops va) - drops_before))
    beyond=$(($(input_queue_drops) - inputs_before + rcvbuf_errors))
    echo "sender_queue_test: $what: printed $printed of $burst, lumotx status $client_status," \
      "sender's queue dropped $drops, SndbufErrors $sndbuf_errors, receiver delivered $delivered," \
      "dropped beyond the sender $beyond"
    echo "  lumotx said: $client_said"
    [ "$beyond" = 0 ] && break
    echo "sender_queue_test: a hop beyond the sender dropped; measuring again"
  done
  tc qdisc del dev va root
  lost=$((burst - printed))
  unseen=$((drops - sndbuf_errors))
  local named
  named=$(sed -n 's/.*queues on va dropped up to \([0-9]*\) datagrams of this burst (\([0-9]*\) queue entries.*/\1 \2/p' <<<"$client_said")
  at_most=${named% *}
  entries=${named#* }
  [ -n "$named" ] || { at_most=0 entries=0; }
  # Every entry dropped unseen is named, and each lost at least one datagram
  # (a cut train's entries are its datagrams) and at most a train's.
  named_exactly() { [ "$entries" = "$unseen" ]; }
  lost_is_named() {
    [ "$lost" -le "$at_most" ] && { [ "$unseen" -gt 0 ] || [ "$lost" = 0 ]; } &&
      [ "$client_status" = 0 ]
  }
  not_beyond() { [ "$unseen" = 0 ] || ! grep -q 'lost beyond this host' <<<"$client_said"; }
  said_waited() { [ "$drops" = 0 ] || grep -q 'waited for room in this host' <<<"$client_said"; }
  verdict "$what: lumotx names the entries its queue dropped unseen" named_exactly
  verdict "$what: what lumorx lost is no more than lumotx named" lost_is_named
  verdict "$what: the loss is not said to lie beyond this host" not_beyond
  [ "$1" = "cut trains" ] || verdict "$what: lumotx says the sends waited" said_waited
}

# The queues of the sender's own interface, 10 Mbit/s each: a tbf whose
# bucket holds a train, one whose bucket is smaller than a train, an htb
# class with a bfifo leaf, and an htb of two classes whose default leaf
# drops. The root counts what its classes and leaves drop.
set_queue() {
  case "$1" in
    "whole trains") tc qdisc add dev va root tbf rate 10mbit burst 16kb limit 32kb ;;
    "cut trains") tc qdisc add dev va root tbf rate 10mbit burst 1600 limit 16384 ;;
    "htb leaf")
      tc qdisc add dev va root handle 1: htb default 10
      tc class add dev va parent 1: classid 1:10 htb rate 10mbit quantum 1514
      tc qdisc add dev va parent 1:10 handle 10: bfifo limit 16384
      ;;
    "two classes")
      tc qdisc add dev va root handle 1: htb default 20
      tc class add dev va parent 1: classid 1:1 htb rate 20mbit quantum 1514
      tc class add dev va parent 1:1 classid 1:10 htb rate 10mbit quantum 1514
      tc class add dev va parent 1:1 classid 1:20 htb rate 10mbit quantum 1514
      tc qdisc add dev va parent 1:10 handle 10: bfifo limit 65536
      tc qdisc add dev va parent 1:20 handle 20: bfifo limit 16384
      ;;
  esac
}

failed=0
slow_sender "whole trains" 10 1000
slow_sender "whole trains" 100 1000
slow_sender "cut trains" 10 1000
slow_sender "htb leaf" 10 1000
slow_sender "two classes" 10 1000

# A search from behind the sender's own slow queue (single datagrams, as a
# search sends them off loopback): where the queue dropped datagrams unseen
# (taken in while another sender held it, dropped later), it stops at the
# first trial it dropped from and names this host; where it refused every
# one it dropped (ENOBUFS, Udp SndbufErrors), each went again, so every
# trial arrives whole and lumotx says the sends waited. The queue's counters
# tell which.
set_queue "cut trains"
port=$((port + 1))
nsenter --net=/proc/$receiver/ns/net "$lumorx" --reply --idle=0.3 "$port" >"$work/server.txt" \
  2>"$work/server.err" &
server=$!
for _ in $(seq 200); do grep -q 'Waiting' "$work/server.txt" && break; sleep 0.05; done
sweep_status=0
drops_before=$(qdisc_drops va)
sndbuf_before=$(udp_field SndbufErrors)
timeout 300 "$lumotx" --sweep --repeat=1 10.78.2.2 "$port" 10 >"$work/sweep.txt" \
  2>"$work/sweep.err" || sweep_status=$?
settle
unseen=$(($(qdisc_drops va) - drops_before - ($(udp_field SndbufErrors) - sndbuf_before)))
kill -TERM "$server"
wait "$server" || true
server=
tc qdisc del dev va root
echo "sender_queue_test: search behind the sender's queue: lumotx status $sweep_status," \
  "the queue dropped $unseen unseen"
grep -E '^Trial|stopped' "$work/sweep.txt" | tail -3 | sed 's/^/  /'
stopped_here() {
  [ "$sweep_status" = 1 ] &&
    grep -q "^The search stopped: this host could not send the whole burst, or its own queues" \
      "$work/sweep.txt" &&
    [ "$(grep -c "this host's own queues on va dropped" "$work/sweep.txt")" = 1 ] &&
    grep '^Trial' "$work/sweep.txt" | tail -1 | grep -q "this host's own queues on va dropped"
}
whole_and_waited() {
  [ "$sweep_status" = 0 ] && ! grep '^Trial' "$work/sweep.txt" | grep -qv ', whole' &&
    grep -q "sends waited for this host's queue" "$work/sweep.txt"
}
if [ "$unseen" -gt 0 ]; then
  verdict "a search behind the sender's own queue stops at its first dropping trial and names this host" stopped_here
else
  verdict "a search behind the sender's own queue that refused what it dropped is whole, and says the sends waited" whole_and_waited
fi

# The router's outgoing hop is the bottleneck; the sender's trains are cut
# before they leave it, so the router's queue drops single datagrams.
ethtool -K va tx-udp-segmentation off >/dev/null 2>&1 || skip "segmentation cannot be turned off on veth"
routing tc qdisc add dev rb root tbf rate 10mbit burst 1600 limit 16384
# The router forwards on the processor that sent (the veth hands each
# datagram to the router's input there), and where several processors
# enqueue on one qdisc at once the kernel may turn some away uncounted
# (toward_receiver). The sender runs on one processor, so that one
# enqueues; a run whose router forwarded more toward the receiver than its
# queue dropped and passed on still goes again.
sender_pinned=(taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')")
# A run in which the router did not receive every datagram the sender sent,
# or the receiver not every one the router's queue handed on (a busy
# machine's hop dropped or held them where no counter of these hosts
# tells), says nothing of the router's queue, and is measured again, up to
# three times; each such run shows every counter of the three hosts that
# rose.
hosts_counters() {  # <suffix>: each host's counters into $work/<host>.<suffix>
  ip_counters >"$work/sending.$1"
  ip_counters routing >"$work/routing.$1"
  ip_counters receiving >"$work/receiving.$1"
}
show_risen() {
  local host
  for host in sending routing receiving; do
    echo "  $host's counters that rose:"
    counters_risen "$work/$host.before" "$work/$host.after"
  done
  # Since the namespaces were made: the hop's links, and every processor's
  # backlog drops (the whole machine's).
  echo "  rb $(routing ip -s link show dev rb | awk '/TX:/ { getline; print "sent", $2, "dropped", $4 }')," \
    "xb $(receiving ip -s link show dev xb | awk '/RX:/ { getline; print "took", $2, "dropped", $4 }')," \
    "backlogs dropped $(backlog_drops)"
}
backlog_drops() {
  local n=0 dropped
  while read -r _ dropped _; do n=$((n + 0x$dropped)); done </proc/net/softnet_stat
  echo "$n"
}
for run in $(seq "$runs"); do
  for attempt in 1 2 3; do
    drops_before=$(qdisc_drops rb routing)
    sent_before=$(qdisc_sent rb routing)
    toward_before=$(toward_receiver)
    inputs_before=$(input_queue_drops)
    hosts_counters before
    measure 10 1000 4
    drops=$(($(qdisc_drops rb routing) - drops_before))
    forwarded=$(($(qdisc_sent rb routing) - sent_before))
    input_drops=$(($(input_queue_drops) - inputs_before))
    hosts_counters after
    arrived=$(($(sed -n 's/^Ip:InReceives //p' "$work/routing.after") -
      $(sed -n 's/^Ip:InReceives //p' "$work/routing.before")))
    reached=$(($(sed -n 's/^Ip:InReceives //p' "$work/receiving.after") -
      $(sed -n 's/^Ip:InReceives //p' "$work/receiving.before")))
    queued=$(($(toward_receiver) - toward_before))
    echo "sender_queue_test: slow router run $run: printed $printed of $burst, router received" \
      "$arrived and forwarded $queued, its queue dropped $drops and handed on $forwarded," \
      "input queues dropped $input_drops," \
      "receiver took in $reached, receiver socket drops $rcvbuf_errors, receiver read" \
      "$delivered, sender SndbufErrors $sndbuf_errors, lumotx status $client_status"
    # The burst and its announcement, and nothing else: the namespaces are
    # the test's own.
    [ "$arrived" -lt $((burst + 1)) ] || [ $((drops + forwarded)) -lt "$queued" ] ||
      [ $((reached + input_drops)) -lt "$forwarded" ] || break
    show_risen
    echo "sender_queue_test: a hop did not pass on all it was given; measuring again"
  done
  exact() {
    [ "$printed" = "$((burst - drops - input_drops - rcvbuf_errors))" ] && [ "$printed" = "$delivered" ]
  }
  none_at_home() { [ "$sndbuf_errors" = 0 ] && [ "$client_status" = 0 ] && [ -z "$client_said" ]; }
  verdict "slow router run $run: lost is the router's and the receiver's drops" exact
  verdict "slow router run $run: the sender dropped nothing" none_at_home
  exact || show_risen
done
exit $failed
