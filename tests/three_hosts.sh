# Three hosts on one machine, for a test or benchmark already in a network
# namespace of its own (which sends, 10.78.1.1): a router (10.78.1.2 and
# 10.78.2.1) and a receiver (10.78.2.2) in namespaces held by `sleep`
# processes, on two veth pairs (va-ra, rb-xb), with static neighbours so that
# no address resolution comes before a burst. Sourced; `routing` and
# `receiving` run a command in the router's and the receiver's namespace.
# three_hosts_setup returns non-zero where veth pairs or forwarding cannot
# be had; three_hosts_cleanup ends the holders.
source "$(dirname "${BASH_SOURCE[0]}")/own_namespace.sh"
router=
receiver=

routing() { nsenter --net=/proc/$router/ns/net "$@"; }
receiving() { nsenter --net=/proc/$receiver/ns/net "$@"; }

three_hosts_setup() {
  ip link set lo up
  router=$(namespace_holder)
  receiver=$(namespace_holder)
  ip link add va type veth peer name ra || return 1
  ip link set ra netns "$router"
  routing ip link add rb type veth peer name xb
  routing ip link set xb netns "$receiver"
  ip addr add 10.78.1.1/24 dev va
  ip link set va up
  ip route add default via 10.78.1.2
  routing ip link set lo up
  routing ip addr add 10.78.1.2/24 dev ra
  routing ip addr add 10.78.2.1/24 dev rb
  routing ip link set ra up
  routing ip link set rb up
  routing sh -c 'echo 1 >/proc/sys/net/ipv4/ip_forward' || return 1
  receiving ip link set lo up
  receiving ip addr add 10.78.2.2/24 dev xb
  receiving ip link set xb up
  receiving ip route add default via 10.78.2.1
  ip neigh replace 10.78.1.2 lladdr "$(mac_of ra routing)" dev va nud permanent
  routing ip neigh replace 10.78.1.1 lladdr "$(mac_of va)" dev ra nud permanent
  routing ip neigh replace 10.78.2.2 lladdr "$(mac_of xb receiving)" dev rb nud permanent
  receiving ip neigh replace 10.78.2.1 lladdr "$(mac_of rb routing)" dev xb nud permanent
}

# IPv6 off on every host, for a test of IPv4 alone: no router
# solicitation, listener report or address check then crosses a queue
# whose counts the test holds against a burst's.
three_hosts_ipv4_only() {
  local host
  for host in "" routing receiving; do
    $host sh -c 'echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6 &&
      echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6' 2>/dev/null || true
  done
}

# Every link the MTU of Ethernet, 1500 bytes (a veth's is that already on
# most systems).
three_hosts_ethernet_mtu() {
  local link
  for link in "va" "ra routing" "rb routing" "xb receiving"; do
    set -- $link
    [ "$("${@:2}" ip -o link show "$1" | sed -n 's/.* mtu \([0-9]*\) .*/\1/p')" = 1500 ] ||
      "${@:2}" ip link set "$1" mtu 1500
  done
}

three_hosts_cleanup() {
  local pid
  for pid in "${delay_processes[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -z "$router" ] || kill "$router" 2>/dev/null || true
  [ -z "$receiver" ] || kill "$receiver" 2>/dev/null || true
}

# The router's hop to the receiver made a delayed one of <ms> milliseconds
# each way: instead of the veth pair rb-xb, two tap devices of those names,
# each on a vde2 switch of its own, and a wirefilter between the switches
# that delays every frame. <dir> holds the switches' sockets. Returns
# non-zero where taps or vde2 cannot be had.
delay_processes=()
three_hosts_delay_hop() {  # <ms> <dir>
  local ms=$1 dir=$2 name pid
  command -v vde_switch >/dev/null && command -v wirefilter >/dev/null || return 1
  # A tap needs the tun device (an ordinary user's namespaces have none).
  [ -r /dev/net/tun ] && [ -w /dev/net/tun ] || return 1
  routing ip link del rb 2>/dev/null || return 1
  routing vde_switch -s "$dir/router.vde" -t rb --daemon --pidfile "$dir/router.pid" || return 1
  receiving vde_switch -s "$dir/receiver.vde" -t xb --daemon --pidfile "$dir/receiver.pid" ||
    return 1
  wirefilter -v "$dir/router.vde:$dir/receiver.vde" -d "$ms" --daemon \
    --pidfile "$dir/wirefilter.pid" || return 1
  for name in router receiver wirefilter; do
    for _ in $(seq 100); do [ -s "$dir/$name.pid" ] && break; sleep 0.02; done
    pid=$(cat "$dir/$name.pid" 2>/dev/null) || return 1
    delay_processes+=("$pid")
  done
  routing ip link set rb mtu 1500 up
  routing ip addr add 10.78.2.1/24 dev rb
  receiving ip link set xb mtu 1500 up
  receiving ip addr add 10.78.2.2/24 dev xb
  receiving ip route add default via 10.78.2.1
  routing ip neigh replace 10.78.2.2 lladdr "$(mac_of xb receiving)" dev rb nud permanent
  receiving ip neigh replace 10.78.2.1 lladdr "$(mac_of rb routing)" dev xb nud permanent
}

# How long the delayed hop's processes have waited for a processor while
# runnable (nanoseconds), and how many times they ran, summed over their
# threads, as the scheduler counts them: "<wait> <runs>".
delay_hop_waits() {
  local pid task run wait runs all_wait=0 all_runs=0
  for pid in "${delay_processes[@]}"; do
    for task in /proc/"$pid"/task/*/schedstat; do
      { read -r run wait runs <"$task"; } 2>/dev/null || continue
      all_wait=$((all_wait + wait))
      all_runs=$((all_runs + runs))
    done
  done
  echo "$all_wait $all_runs"
}

qdisc_drops() {  # <device> [namespace command]: the drops of its root qdisc
  "${@:2}" tc -s qdisc show dev "$1" | sed -n 's/.*(dropped \([0-9]*\),.*/\1/p' | head -1
}
# What the router's and the receiver's input queues turned away (a busy
# machine may), which the veth ends that sent to them count.
input_queue_drops() { echo $(($(link_drops va) + $(link_drops rb routing))); }
qdisc_sent() {  # <device> [namespace command]: the datagrams its root qdisc handed on
  "${@:2}" tc -s qdisc show dev "$1" | sed -n 's/.*Sent [0-9]* bytes \([0-9]*\) pkt.*/\1/p' | head -1
}
# What the router has forwarded toward the receiver: all it forwarded, less
# what it sent back out to the sender (replies, and little else). Its queue
# on rb dropped or handed on each, unless several processors enqueued at
# once: the kernel's lockless list of entries waiting at a qdisc's door is
# bounded, and what it turns away the qdisc does not count.
toward_receiver() {
  echo $(($(ip_counters routing | sed -n 's/^Ip:ForwDatagrams //p') -
    $(routing ip -s link show dev ra | awk '/TX:/ { getline; print $2 }')))
}
qdisc_backlog() {  # <device> [namespace command]: the datagrams its root qdisc holds
  local held
  held=$("${@:2}" tc -s qdisc show dev "$1" | sed -n 's/.*backlog [0-9.]*[A-Za-z]* \([0-9]*\)p.*/\1/p' | head -1)
  echo "${held:-0}"
}

# IPv6 beside IPv4 on the same hosts: fd00:78:1::1 sends, the router has
# fd00:78:1::2 and fd00:78:2::1, the receiver fd00:78:2::2; no duplicate
# address detection and static neighbours, so that nothing waits or asks
# before a burst. Returns non-zero where IPv6 cannot be had.
three_hosts_add_ipv6() {
  ip addr add fd00:78:1::1/64 dev va nodad || return 1
  ip -6 route add default via fd00:78:1::2 || return 1
  routing ip addr add fd00:78:1::2/64 dev ra nodad
  routing ip addr add fd00:78:2::1/64 dev rb nodad
  routing sh -c 'echo 1 >/proc/sys/net/ipv6/conf/all/forwarding' || return 1
  receiving ip addr add fd00:78:2::2/64 dev xb nodad
  receiving ip -6 route add default via fd00:78:2::1
  ip -6 neigh replace fd00:78:1::2 lladdr "$(mac_of ra routing)" dev va nud permanent
  routing ip -6 neigh replace fd00:78:1::1 lladdr "$(mac_of va)" dev ra nud permanent
  routing ip -6 neigh replace fd00:78:2::2 lladdr "$(mac_of xb receiving)" dev rb nud permanent
  receiving ip -6 neigh replace fd00:78:2::1 lladdr "$(mac_of rb routing)" dev xb nud permanent
}
