#!/usr/bin/env bash
# When each trial of a search entered the bottleneck's queue, against the
# send time lumotx reckons with: the search of the sweep-path test at one
# size and limit, with the kernel's own trace of the router handing each
# datagram to the bottleneck's qdisc (net:net_dev_queue on rb), of the
# sender's device taking it (net:net_dev_start_xmit on va) and of lumotx's
# send calls (syscalls:sys_*_sendto). Nothing is added to the path: the
# trace costs the router no socket.
# Per trial: datagrams, lost, lumotx's send time, the span at the sender's
# device, the span at the bottleneck's input, how much later than the
# sender's device that input ended (and in datagrams at the bottleneck's
# rate), the task that did the router's last handing-over, how long the
# first call took, the span of the calls, when the input ended against the
# last call's return, and the buffer the trial implies at the shaper's rate
# by the bottleneck's input span and by the send time; then the medians
# over the lossy trials.
# Run by hand, as root, where tracefs is mounted (/sys/kernel/tracing),
# after `cmake --build build`; ENQUEUE_TRACE_COPY=FILE keeps the trace, the
# trials and the bursts beside FILE:
#   bash bench/enqueue_bench.sh build/lumorx build/lumotx [size [limit [rate [searches]]]]
set -euo pipefail
lumorx=$1
lumotx=$2
size=${3:-512}
limit=${4:-65536}
rate=${5:-100mbit}
searches=${6:-3}
trace=/sys/kernel/tracing
source "$(dirname "$0")/../tests/own_namespace.sh"
start_path_test enqueue_bench three_hosts "ip tc ethtool nsenter awk" "$0" "$@"
[ -w "$trace/trace" ] || skip "no tracefs at $trace to write"
source "$(dirname "$0")/shaped_search.sh"
# The devices' traces tell a trial by its announcement: nothing else may
# cross them.
shaped_search_up "$lumorx" "$rate" "$limit" ipv4-only

# A test datagram as both devices see it: the IP length and the frame.
frame=$((size + 28 + 14))
untrace() {
  echo 0 >"$trace/tracing_on"
  echo 0 >"$trace/events/net/net_dev_queue/enable"
  echo 0 >"$trace/events/net/net_dev_start_xmit/enable"
  echo 0 >"$trace/events/net/net_dev_queue/filter"
  echo 0 >"$trace/events/net/net_dev_start_xmit/filter"
  for call in sys_enter_sendto sys_exit_sendto; do
    echo 0 >"$trace/events/syscalls/$call/enable"
    echo 0 >"$trace/events/syscalls/$call/filter"
  done
  echo local >"$trace/trace_clock"
}
echo 0 >"$trace/tracing_on"
echo >"$trace/trace"
echo 65536 >"$trace/buffer_size_kb"
echo mono >"$trace/trace_clock"
echo "len >= 60" >"$trace/events/net/net_dev_queue/filter"
echo "len >= 60" >"$trace/events/net/net_dev_start_xmit/filter"
echo 1 >"$trace/events/net/net_dev_queue/enable"
echo 1 >"$trace/events/net/net_dev_start_xmit/enable"
# lumotx's own calls: when the senders' first call began and ended, and
# when their last one ended.
for call in sys_enter_sendto sys_exit_sendto; do
  echo 'comm == "lumotx"' >"$trace/events/syscalls/$call/filter"
  echo 1 >"$trace/events/syscalls/$call/enable"
done
echo 1 >"$trace/tracing_on"
status=0
"$lumotx" --sweep --repeat="$searches" --size="$size" --results="$work/results.jsonl" \
  10.78.2.2 "$port" 1 >/dev/null 2>"$work/client.err" || status=$?
sleep 0.3
cp "$trace/trace" "$work/trace.txt"
[ -z "${ENQUEUE_TRACE_COPY:-}" ] || cp "$work/trace.txt" "$ENQUEUE_TRACE_COPY"
untrace
echo >"$trace/trace"

per_second=$(bottleneck_per_second "$rate" "$size")
echo "enqueue_bench: $size bytes at $rate, limit $limit: $per_second datagrams/s at the bottleneck (lumotx exit $status)"
search_trials "$work/results.jsonl" >"$work/trials.txt"
# One line per trial from the trace. Each trial begins with its
# announcement, shorter than a test datagram, on both devices; a train that
# the router handed over whole counts its datagrams. The task of the
# router's last handing-over says whether it ran in the sender's call.
awk -v frame="$frame" -v size="$size" '
  # The trace writes a call'"'"'s arguments in hexadecimal.
  function hex(text,   value, i) {
    value = 0
    for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return value
  }
  / sys_sendto\(/ {
    match($0, /[0-9]+\.[0-9]+: sys_sendto/)
    t = substr($0, RSTART, RLENGTH - 12) + 0
    len = $0; sub(/.* len: 0x/, "", len); sub(/,.*/, "", len); len = hex(len)
    # The announcement asks for a result, so it is as long as one (64
    # bytes); shorter calls are the counters read over netlink.
    if (len == 64) { calls++; next }
    if (len < size) next
    pid = $1
    if (!first_enter[calls]) { first_enter[calls] = t; first_pid[calls] = pid }
    entered[pid] = calls
    next
  }
  / sys_sendto -> / {
    match($0, /[0-9]+\.[0-9]+: sys_sendto/)
    t = substr($0, RSTART, RLENGTH - 12) + 0
    pid = $1
    if (!(pid in entered)) next
    c = entered[pid]; delete entered[pid]
    if (!first_exit[c]) first_exit[c] = t
    last_exit[c] = t
    next
  }
  / net_dev_(queue|start_xmit): dev=(va|rb) / {
    match($0, /[0-9]+\.[0-9]+: net_dev_/)
    t = substr($0, RSTART, RLENGTH - 10) + 0
    dev = $0; sub(/.* dev=/, "", dev); sub(/ .*/, "", dev)
    len = $0; sub(/.* len=/, "", len); sub(/ .*/, "", len); len += 0
    # The announcement asks for a result: 64 bytes, a frame of 106. Test
    # datagrams of another length are told from it by their length, and
    # only those of 64 bytes or more by being no shorter than a frame.
    announcement = size < 64 ? len == 106 : len < frame
    if (dev == "va" && $0 ~ /start_xmit/) {
      if (announcement) { va++; next }
      if (len != frame) next
      if (!va_n[va]++) va_first[va] = t
      va_last[va] = t
    } else if (dev == "rb" && $0 ~ /net_dev_queue/) {
      if (announcement) { rb++; next }
      if (size < 64 && len != frame) next
      n = int((len - 42) / size)
      if (!rb_n[rb]) rb_first[rb] = t
      rb_n[rb] += n; rb_last[rb] = t; rb_task[rb] = $1
    }
  }
  END {
    for (i = 1; i <= rb || i <= va; i++) {
      printf "%d %.6f %.6f %.6f %.6f %d %s %.6f %.6f %.6f\n", rb_n[i], va_first[i], va_last[i],
        rb_first[i], rb_last[i], va_n[i], rb_task[i] == "" ? "none" : rb_task[i],
        first_enter[i], first_exit[i], last_exit[i]
    }
  }' "$work/trace.txt" >"$work/bursts.txt"
[ -z "${ENQUEUE_TRACE_COPY:-}" ] || cp "$work/trials.txt" "$work/bursts.txt" "$work/results.jsonl" "$(dirname "$ENQUEUE_TRACE_COPY")/"
echo "enqueue_bench: $(wc -l <"$work/trials.txt") trials, $(wc -l <"$work/bursts.txt") bursts in the trace"
echo "datagrams lost send_us sender_us bottleneck_us ended_later_us later_datagrams last_task first_call_us calls_us input_after_calls_us buffer_by_input buffer_by_send"
paste -d ' ' "$work/trials.txt" "$work/bursts.txt" | awk -v r="$per_second" '
  NF == 13 {
    if ($1 != $4) { mismatched++; next }
    send = $3; sender = $6 - $5; input = $8 - $7; later = $8 - $6
    first_call = $12 - $11; calls = $13 - $11; after_calls = $8 - $13
    # What arrived less what the shaper forwarded meanwhile, at its own
    # rate: over the span in which the trial entered it, and over the send
    # time.
    by_input = $1 - $2 - r * input; by_send = $1 - $2 - r * send
    printf "%d %d %.1f %.1f %.1f %.1f %.2f %s %.1f %.1f %.1f %.1f %.1f\n", $1, $2, send * 1e6,
      sender * 1e6, input * 1e6, later * 1e6, later * r, $10, first_call * 1e6, calls * 1e6,
      after_calls * 1e6, by_input, by_send
    if ($2 > 0) print later, input - send, $10, after_calls, by_input, by_send >"/dev/stderr"
  }
  END { if (mismatched) print mismatched " trials whose count in the trace differs (left out)" }' \
  2>"$work/lossy.txt"
# The median of column <k> over the lossy trials (the lower of the middle
# two).
lossy_median() {
  sort -k"$1" -g "$work/lossy.txt" | awk -v k="$1" '{ v[NR] = $k } END { print v[int((NR + 1) / 2)] }'
}
# The buffer by the bottleneck's own input is what any send time can at
# best give: where it lies off the queue too, the path did not fill the
# queue as the model has it, whatever the clock.
lossy=$(wc -l <"$work/lossy.txt")
[ "$lossy" = 0 ] || awk -v n="$lossy" -v r="$per_second" -v later="$(lossy_median 1)" \
  -v took="$(lossy_median 2)" -v by_input="$(lossy_median 5)" -v by_send="$(lossy_median 6)" \
  -v c="$(shaped_capacity "$limit" "$size")" 'BEGIN {
  printf "median over %d lossy trials: the input ended %.1f us (%.2f datagrams) after the sender s device\n", n, later * 1e6, later * r
  printf "median over %d lossy trials: the input took %.1f us (%.2f datagrams) longer than the send time\n", n, took * 1e6, took * r
  printf "median over %d lossy trials: the buffer by the bottleneck s input span %.1f datagrams (queue and bucket: %.1f)\n", n, by_input, c
  printf "median over %d lossy trials: the buffer by the send time %.1f datagrams\n", n, by_send
}'
awk '{ sub(/-[0-9]+$/, "", $3); tasks[$3]++ } END { for (t in tasks) printf "last handing-over by %s: %d lossy trials\n", t, tasks[t] }' "$work/lossy.txt"
