# Three hosts on one machine, for a test or benchmark already in a network
# namespace of its own (which sends, 10.78.1.1): a router (10.78.1.2 and
# 10.78.2.1) and a receiver (10.78.2.2) in namespaces held by `sleep`
# processes, on two veth pairs (va-ra, rb-xb), with static neighbours so that
# no address resolution comes before a burst. Sourced; `routing` and
# `receiving` run a command in the router's and the receiver's namespace.
# three_hosts_setup returns non-zero where veth pairs or forwarding cannot
# be had; three_hosts_cleanup ends the holders.
router=
receiver=

namespace_holder() {
  # Its output is not the caller's: $(...) would wait for it to end.
  unshare -n sleep 600 >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 50); do
    [ "$(readlink /proc/$pid/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.02
  done
  echo "$pid"
}
routing() { nsenter --net=/proc/$router/ns/net "$@"; }
receiving() { nsenter --net=/proc/$receiver/ns/net "$@"; }
mac_of() { "${@:2}" ip -o link show "$1" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p'; }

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

three_hosts_cleanup() {
  [ -z "$router" ] || kill "$router" 2>/dev/null || true
  [ -z "$receiver" ] || kill "$receiver" 2>/dev/null || true
}

udp_field() {  # <field> [namespace command]: the field of the Udp line of /proc/net/snmp
  "${@:2}" awk -v name="$1" '$1 == "Udp:" { if (!n) { for (i = 2; i <= NF; i++) col[$i] = i; n = 1 } else print $col[name] }' /proc/net/snmp
}
link_drops() {  # <device> [namespace command]: what its link dropped, sent and received
  # A veth counts a datagram that its peer's input queue turned away on
  # both ends; the sending end's TX count is enough.
  "${@:2}" ip -s link show dev "$1" | awk '/TX:/ { getline; print $4 }'
}
qdisc_drops() {  # <device> [namespace command]: the drops of its root qdisc
  "${@:2}" tc -s qdisc show dev "$1" | sed -n 's/.*(dropped \([0-9]*\),.*/\1/p' | head -1
}
