#!/usr/bin/env bash
# The back-to-back search across a path with a known buffer: three network
# namespaces of the test's own (sender, router, receiver) with static
# neighbours, no queue on the sender's veth and its trains cut before they
# leave it, and a tbf bottleneck (or an htb class with a bfifo leaf) on the
# router's hop to the receiver. A
# datagram of S bytes counts S + 42 bytes at that qdisc, so its queue and
# bucket hold C = (limit + burst) / (S + 42) datagrams. The truth is the
# kernel's counters: the tbf's drops, the receiver's socket drops, the
# sender's SndbufErrors. Two cases leave the sender's trains whole on its
# veth, as a container's or a VM's link does, before an htb with a bfifo,
# which would queue each train as one packet: lumotx's search sends single
# datagrams. A last case delays the bottleneck's hop by 20 ms each way
# (vde2), where taps and vde2 can be had.
# Usage: sweep_path_test.sh <lumorx> <lumotx> [searches] [results directory];
# exit status 77 where the namespaces or the tools cannot be had. With a
# results directory each sweep's JSON Lines, console and picture stay there,
# a set for each try (the benchmark); SWEEP_CASES (below) runs other cases.
set -euo pipefail
lumorx=$1
lumotx=$2
searches=${3:-3}
keep=${4:-}
source "$(dirname "$0")/own_namespace.sh"
start_path_test sweep_path_test three_hosts "ip tc ethtool nsenter awk" "$0" "$@"
source "$(dirname "$0")/path_figures.sh"

three_hosts_setup || skip "no veth pair or forwarding router here"
three_hosts_ipv4_only
tc qdisc replace dev va root noqueue 2>/dev/null || true
ethtool -K va tx-udp-segmentation off >/dev/null 2>&1 || skip "segmentation cannot be turned off on veth"

failed=0
port=$((20000 + RANDOM % 20000))  # any port is free in namespaces this new

# The figures of the largest whole trial of each search in <results>, one
# line each: its datagrams and its send time. (Search 0 is the small bursts
# after the searches.)
largest_per_search() {
  awk '!/"summary"/ && /"lost":0,/ && !/"search":0,/ {
    match($0, /"search":[0-9]+/); s = substr($0, RSTART + 9, RLENGTH - 9)
    match($0, /"expected":[0-9]+/); n = substr($0, RSTART + 11, RLENGTH - 11) + 0
    match($0, /"send_seconds":[-0-9.e]+/); t = substr($0, RSTART + 15, RLENGTH - 15)
    if (!(s in best) || n > best[s]) { best[s] = n; time[s] = t }
  } END { for (s in best) print best[s], time[s] }' "$1"
}

# One search across a bottleneck of <rate> with <limit> and <burst> bytes,
# with datagrams of <size> bytes from <threads> threads: one step of the
# search is that many datagrams. A search in which this host sent no faster
# than twice the bottleneck (a busy machine) says nothing of the buffer: it
# is measured again, up to three times, and then skipped with that reason.
# A search that the receiving host's own drops stopped (its reader fell
# behind for a moment, on a busy machine or with a stock queue limit) must
# say so; it, too, is measured again, as is one in which a delayed hop's own
# processes dropped, one in which the router turned datagrams away without
# counting them, and one whose figures that hang on this host's timing lie
# out of bounds (judged after the third).
search() {
  local attempt why
  for attempt in 1 2 3; do
    why=0
    search_once "$@" || why=$?
    [ "$why" = 0 ] && return
    if [ "$why" = 2 ]; then
      why="the receiving host dropped datagrams in its own queues"
    elif [ "$why" = 3 ]; then
      why="the delayed hop's own processes dropped datagrams (a busy machine)"
    elif [ "$why" = 4 ]; then
      why="a figure that hangs on this host's timing lay out of bounds (a busy machine)"
    elif [ "$why" = 5 ]; then
      why="the router's queue turned away datagrams uncounted (several processors enqueued at once)"
    elif [ "$why" = 6 ]; then
      why="the delayed hop's processes waited for a processor (a busy machine)"
    else
      why="this host sent less than twice as fast as the bottleneck forwards (a busy machine)"
    fi
    echo "sweep_path_test: $1 bytes at $2: $why; measuring again"
  done
  echo "sweep_path_test: $1 bytes at $2, limit $3, threads $5: skipped: $why, three times"
  skipped=$((skipped + 1))
}

search_once() {
  local size=$1 rate=$2 limit=$3 burst=$4 threads=$5 shaper=${6:-tbf} hop=${7:-}
  # htb-segmented: the sender's veth leaves trains whole, as a container's
  # or a VM's link does; lumotx's search sends single datagrams itself.
  local segmented=
  if [ "$shaper" = htb-segmented ]; then
    shaper=htb
    segmented=", the sender's trains left whole"
  fi
  ethtool -K va tx-udp-segmentation "$([ -n "$segmented" ] && echo on || echo off)" >/dev/null 2>&1
  local what="$1 bytes at $2, limit $3, threads $5, $shaper${segmented}${hop:+, $hop}"
  local results="$work/sweep-$size-$limit-$threads.jsonl" out="$work/client.txt"
  port=$((port + 1))
  : >"$results"
  routing tc qdisc del dev rb root 2>/dev/null || true
  if [ "$shaper" = htb ]; then
    # An htb class of that rate and bucket, its queue a bfifo leaf.
    routing tc qdisc add dev rb root handle 1: htb default 10
    routing tc class add dev rb parent 1: classid 1:10 htb rate "$rate" burst "$burst" \
      cburst "$burst" quantum 1514
    routing tc qdisc add dev rb parent 1:10 handle 10: bfifo limit "$limit"
  else
    routing tc qdisc add dev rb root tbf rate "$rate" burst "$burst" limit "$limit"
  fi
  # The idle time ends each lossy trial (a fifth of the test's time at 0.3 s):
  # 0.2 s is still a hundred times the longest pause within a burst's
  # arrivals here, a delayed hop's 2 ms.
  nsenter --net=/proc/$receiver/ns/net "$lumorx" --reply --idle=0.2 "$port" \
    >"$work/server.txt" 2>"$work/server.err" &
  server=$!
  for _ in $(seq 200); do grep -q 'Waiting' "$work/server.txt" && break; sleep 0.05; done
  local drops_before sent_before toward_before rcvbuf_before sndbuf_before inputs_before started
  drops_before=$(qdisc_drops rb routing)
  sent_before=$(qdisc_sent rb routing)
  toward_before=$(toward_receiver)
  rcvbuf_before=$(socket_drops receiving)
  sndbuf_before=$(udp_field SndbufErrors)
  inputs_before=$(input_queue_drops)
  local hop_before=
  [ -z "$hop" ] || hop_before=$(delay_hop_waits)
  started=$(date +%s.%N)
  local status=0
  local plot="$work/sweep-$size-$limit-$threads.svg"
  timeout 600 "$lumotx" --sweep --repeat="$searches" --size="$size" --results="$results" \
    --plot="$plot" 10.78.2.2 "$port" "$threads" >"$out" 2>"$work/client.err" || status=$?
  local seconds
  seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  kill -TERM "$server"
  wait "$server" || true
  server=
  local drops uncounted rcvbuf sndbuf inputs lost=0 line summary
  drops=$(($(qdisc_drops rb routing) - drops_before))
  uncounted=$(($(toward_receiver) - toward_before - drops - $(qdisc_sent rb routing) + sent_before))
  rcvbuf=$(($(socket_drops receiving) - rcvbuf_before))
  sndbuf=$(($(udp_field SndbufErrors) - sndbuf_before))
  inputs=$(($(input_queue_drops) - inputs_before))
  while read -r line; do
    [ -n "$(field lost "$line")" ] && lost=$((lost + $(field lost "$line")))
  done <"$results"
  summary=$(tail -1 "$results")
  local capacity whole_min whole_max buffer trials
  capacity=$(awk -v l="$limit" -v b="$burst" -v s="$size" 'BEGIN { print (l + b) / (s + 42) }')
  whole_min=$(sed -n 's/.*"largest_whole_datagrams":{"max":\([0-9.]*\),"median":[0-9.]*,"min":\([0-9.]*\)}.*/\2/p' <<<"$summary")
  whole_max=$(sed -n 's/.*"largest_whole_datagrams":{"max":\([0-9.]*\),.*/\1/p' <<<"$summary")
  buffer=$(field implied_buffer_datagrams "$summary")
  trials=$(field trials "$summary")
  echo "sweep_path_test: $what: C = $capacity datagrams; largest whole $whole_min to $whole_max," \
    "implied buffer ${buffer:-none}; $trials trials in $seconds s; lost $lost, router dropped $drops," \
    "receiver socket drops $rcvbuf, input queues $inputs, sender SndbufErrors $sndbuf, status $status"
  if [ -n "$keep" ]; then
    local kept="$keep/sweep-$size-$limit-$threads-$shaper${hop:+-delayed}-try$attempt"
    cp "$results" "$kept.jsonl"
    cp "$out" "$kept.txt"
    cp "$plot" "$kept.svg"
  fi
  sed 's/^/  /' "$work/client.err"
  sed -n 's/^Bottleneck rate: /  bottleneck rate: /p' "$out"
  exact() { [ "$status" = 0 ] && [ "$lost" = $((drops + rcvbuf + inputs)) ] && [ "$sndbuf" = 0 ]; }
  # Where several of this host's processors forwarded at once, the router
  # can have turned datagrams away at its queue's door, uncounted: such a
  # search's counts say nothing, and it goes again.
  if [ "$uncounted" -gt 0 ]; then
    echo "  the router's queue turned away $uncounted datagrams that it did not count"
    return 5
  fi
  # The delayed hop's switches and wirefilter are user-space processes,
  # whose late timers stretch a burst's spread: a search in which they
  # waited for a processor more than 5 us a run on average says nothing of
  # the path's timing, and goes again. Quiet, on 15 processors, they waited
  # 0.4 us; beside a CPU-bound load on every processor, 13 us, and once
  # stretched a spread by 5.7 ms.
  if [ -n "$hop" ]; then
    local waited
    waited=$(awk -v b="$hop_before" -v a="$(delay_hop_waits)" 'BEGIN {
      split(b, x, " "); split(a, y, " ")
      runs = y[2] - x[2]; print (runs > 0 ? (y[1] - x[1]) / runs / 1000 : 0) }')
    echo "  the delayed hop's processes waited $waited us a run for a processor"
    if awk -v w="$waited" 'BEGIN { exit !(w > 5) }'; then return 6; fi
  fi
  # They also drop what they cannot keep up with, which no kernel counter
  # tells: such a search says nothing of the path, and goes again.
  if [ -n "$hop" ] && [ "$lost" -gt $((drops + rcvbuf + inputs)) ]; then
    echo "  the delayed hop dropped $((lost - drops - rcvbuf - inputs)) datagrams of its own"
    return 3
  fi
  if [ $((rcvbuf + inputs)) -gt 0 ]; then
    # The receiving host's drops end the search at that trial, and lumotx
    # says whose they were.
    host_stopped() {
      [ "$status" = 1 ] && [ "$(sed -n 's/.*"end":"\([a-z_]*\)".*/\1/p' <<<"$summary")" = \
        receiver_host_drops ] && [ "$lost" = $((drops + rcvbuf + inputs)) ] && [ "$sndbuf" = 0 ]
    }
    verdict "$what: the receiving host's drops stop the search, and lumotx names them" host_stopped
    return 2
  fi
  # The bottleneck forwards while a burst is being sent, so the largest
  # whole burst of a search is its buffer and what it forwarded meanwhile,
  # at the shaper's rate (each datagram S + 42 bytes at the qdisc).
  local per_second
  per_second=$(awk -v r="$rate" -v s="$size" 'BEGIN { sub(/mbit/, "", r); print r * 1e6 / 8 / (s + 42) }')
  local largest_found
  largest_found=$(largest_per_search "$results")
  echo "  largest whole per search (datagrams, send seconds):" $largest_found
  # This host's pace: the median of those trials must have been sent at
  # least twice as fast as the bottleneck forwards, or the search measured
  # this host rather than the path.
  awk -v r="$per_second" '$2 > 0 { print $1 / $2 }' <<<"$largest_found" | sort -g |
    awk -v r="$per_second" '{ v[NR] = $1 } END { exit !(NR > 0 && v[int((NR + 1) / 2)] < 2 * r) }' &&
    return 1
  # No whole burst is smaller than the buffer, and none larger than the
  # buffer and what the bottleneck can have forwarded while it was sent.
  # The send time runs from the first datagram's transmit timestamp, or,
  # where the system gives none, from the return of the first call, whose
  # datagrams may already have reached the bottleneck during the call (on
  # this machine the sender's own call forwards them): one call more of
  # forwarding, each call as long as the others.
  largest() {
    [ -n "$largest_found" ] && awk -v r="$per_second" -v c="$capacity" -v s="$size" '{
      per_call = int(65507 / s); if (per_call > 64) per_call = 64
      calls = int(($1 + per_call - 1) / per_call)
      sent_for = calls > 1 ? $2 * calls / (calls - 1) : $2
      if ($1 < 0.95 * c || $1 - r * sent_for > 1.10 * c) bad = 1
    } END { exit bad }' <<<"$largest_found"
  }
  # Within 3%, or a datagram and a half where that is more: a queue of
  # bytes holds whole datagrams, and is full up to one short of its limit.
  implied() {
    local margin
    margin=$(awk -v c="$capacity" 'BEGIN { m = 0.03 * c; print (m > 1.5 ? m : 1.5) }')
    [ -n "$buffer" ] && within "$buffer" "$(awk -v c="$capacity" -v m="$margin" 'BEGIN { print c - m }')" \
      "$(awk -v c="$capacity" -v m="$margin" 'BEGIN { print c + m }')"
  }
  # The largest whole burst left the bucket's worth at once and the rest at
  # the bottleneck's rate. A tbf sends a frame once its tokens cover it; an
  # htb class sends while its tokens are not below zero, so one frame more
  # leaves with the bucket's worth.
  spread() {
    local best=0 best_spread=0 n
    while read -r line; do
      [ "$(field lost "$line")" = 0 ] || continue
      n=$(field expected "$line")
      if [ "$n" -gt "$best" ]; then best=$n; best_spread=$(field arrival_spread_seconds "$line"); fi
    done < <(grep -v summary "$results")
    local bytes_per_second
    bytes_per_second=$(awk -v r="$rate" 'BEGIN { sub(/mbit/, "", r); print r * 1e6 / 8 }')
    local wire at_once=0
    [ "$shaper" != htb ] || at_once=1
    wire=$(awk -v n="$best" -v s="$size" -v b="$burst" -v r="$bytes_per_second" -v a="$at_once" \
      'BEGIN { print ((n - a) * (s + 42) - b) / r }')
    echo "  largest whole trial: $best datagrams, spread $best_spread s, on the wire $wire s"
    # Above it by up to 2%, by two milliseconds, or, where the bucket holds
    # one frame, by 0.1 ms for each frame: on a busy host the router's bucket refills
    # late (its timer fires late, and what it would have gathered past the
    # bucket's size is lost) and the receiving side's softirq may run late;
    # CI once saw 1.4 ms over 14.3 ms on two cores, and a bucket of one
    # full-size frame, refilled 45 times, 2.4 ms over 5.3 ms on 15 cores.
    # A spread that took in anything but the burst (the announcement, the
    # idle wait) lies far beyond each bound.
    # A delayed hop's wirefilter is a user-space process, whose timers fire
    # late too: 5 ms.
    local refills slack=0.002
    [ -z "$hop" ] || slack=0.005
    refills=$(awk -v n="$best" -v s="$size" -v b="$burst" 'BEGIN { print b < 2 * (s + 42) ? n : 0 }')
    within "$best_spread" "$(awk -v w="$wire" 'BEGIN { print 0.98 * w }')" \
      "$(awk -v w="$wire" -v k="$refills" -v slack="$slack" 'BEGIN {
        late = 1.02 * w; if (w + slack > late) late = w + slack
        if (w + 0.0001 * k > late) late = w + 0.0001 * k
        print late }')"
  }
  # The bottleneck's rate in Ethernet frames (as the shaper counts them)
  # within 2% of the shaper's, where its bucket holds two frames or more. A
  # bucket of one frame loses the tokens of every refill that comes late,
  # and forwards more slowly than its rate: at 1472 bytes and 100 Mbit/s,
  # 76 to 80 Mbit/s here (the spread above allows for it).
  # Beyond a delayed hop, within 4%: its delay line, a user-space process
  # forwarding 19,000 datagrams a second, now and then falls behind the
  # bottleneck for a moment and stretches what arrives (there the rate lay
  # 0.4 to 2.8% slow over six runs of the case, its other figures within
  # bounds).
  frame_rate() {
    local measured share=0.02
    [ "$burst" -ge $((2 * (size + 42))) ] || return 0
    [ -z "$hop" ] || share=0.04
    measured=$(field bottleneck_frame_bits_per_second "$summary")
    [ -n "$measured" ] && within "$measured" \
      "$(awk -v r="$rate" -v p="$share" 'BEGIN { sub(/mbit/, "", r); print (1 - p) * r * 1e6 }')" \
      "$(awk -v r="$rate" -v p="$share" 'BEGIN { sub(/mbit/, "", r); print (1 + p) * r * 1e6 }')"
  }
  # The figures that hang on this host's timing (a largest whole burst
  # beyond that was forwarded while this host's last sends had returned but
  # its own forwarding of them had not run, on a busy machine the deferred
  # softirq work; a buffer figured from send times; a spread from timers
  # that fired late): where one lies out of bounds, the search is measured
  # again, up to three times, and then judged.
  if [ "${attempt:-3}" -lt 3 ]; then
    local figure out_of_bounds=
    for figure in largest implied frame_rate spread; do
      "$figure" >/dev/null || out_of_bounds+=" $figure"
    done
    if [ -n "$out_of_bounds" ]; then
      echo "  out of bounds:$out_of_bounds"
      return 4
    fi
  fi
  verdict "$what: the lost are the router's and the receiver's drops; the sender dropped none" exact
  verdict "$what: each search's largest whole burst is at least 0.95 C, and at most 1.10 C and what the bottleneck forwarded while it was sent" largest
  verdict "$what: the implied buffer lies within 3% of C" implied
  [ "$burst" -lt $((2 * (size + 42))) ] ||
    verdict "$what: the bottleneck's frame rate lies within 2% of the shaper's (4% beyond a delayed hop)" frame_rate
  verdict "$what: a whole burst's spread is its time on the wire" spread
  # The picture: a point per trial of the results.
  pictured() {
    [ "$(grep -c '<\(circle\|rect\) class="\(whole\|lossy\|random\|small\)"' "$plot")" = \
      "$(grep -vc '"summary"' "$results")" ] && grep -q '<g id="knee">' "$plot"
  }
  verdict "$what: the picture holds a point per trial and the knee" pictured
}

skipped=0
cases=0
# 512 bytes at 10 Mbit/s: at 100 Mbit/s this host's sender, which also
# delivers what the bottleneck forwards, runs only about twice as fast as the
# bottleneck, and a burst does not fill the queue evenly enough to measure it.
# SWEEP_CASES: other cases, one a line, in the same words (for the
# benchmark, or to measure one case again and again); then no delayed hop.
cases_given=${SWEEP_CASES:-}
[ -n "$cases_given" ] || cases_given="24 10mbit 16384 1600 1
24 10mbit 65536 1600 1
512 10mbit 65536 1600 1
512 10mbit 32768 1600 1
1472 100mbit 65536 1600 1
1472 100mbit 65536 1600 1 htb
24 10mbit 65536 1600 10
512 20mbit 40000 1600 1 htb-segmented
512 20mbit 40000 1600 4 htb-segmented"
mapfile -t case_lines <<<"$cases_given"
for case in "${case_lines[@]}"; do
  # shellcheck disable=SC2086
  search $case
  cases=$((cases + 1))
done
# The bottleneck's hop delayed 20 ms each way (vde2's wirefilter between two
# taps): a path as long as a real one holds the same buffer at the same
# rate, and its results cross it too.
if [ -n "${SWEEP_CASES:-}" ]; then
  :
elif three_hosts_delay_hop 20 "$work"; then
  search 24 10mbit 65536 1600 1 tbf "20 ms each way beyond it"
  cases=$((cases + 1))
else
  echo "sweep_path_test: a delayed hop: skipped: no tap device or vde2 here"
fi
[ "$skipped" != "$cases" ] || skip "this host sent less than twice as fast as every bottleneck"
exit $failed
