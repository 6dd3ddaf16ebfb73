# Two hosts on one machine, for a test already in a network namespace of its
# own (which sends, <net>.1): a receiver (<net>.2) in a namespace held by a
# `sleep` process, on a veth pair (va, vb) that carries single datagrams as a
# wire does: the sender's trains are cut before the veth carries them, and the
# receiver does not merge them again; a static neighbour, so that no address
# resolution comes before a burst. Sourced; `receiving` runs a command in the
# receiver's namespace. two_hosts_setup <net> returns non-zero where a veth
# pair cannot be had, and 2 where segmentation cannot be turned off;
# two_hosts_cleanup ends the holder.
source "$(dirname "${BASH_SOURCE[0]}")/own_namespace.sh"
holder=

receiving() { nsenter --net=/proc/$holder/ns/net "$@"; }

two_hosts_setup() {  # <net>: the first three bytes of the addresses, 10.77.0
  ip link set lo up
  holder=$(namespace_holder)
  ip link add va type veth peer name vb || return 1
  ip link set vb netns "$holder"
  ip addr add "$1.1/24" dev va
  ip link set va up
  receiving ip link set lo up
  receiving ip addr add "$1.2/24" dev vb
  receiving ip link set vb up
  ethtool -K va tx-udp-segmentation off >/dev/null 2>&1 || return 2
  receiving ethtool -K vb gro off >/dev/null 2>&1 || true
  ip neigh replace "$1.2" lladdr "$(mac_of vb receiving)" dev va nud permanent
}

two_hosts_cleanup() { [ -z "$holder" ] || kill "$holder" 2>/dev/null || true; }
