# Hosts on one link, for a test already in a network namespace of its own
# (which sends, <net>.1 on a bridge br0): servers <net>.2, <net>.3 ... each
# in a namespace held by a `sleep` process, on a veth pair into the bridge,
# with IPv6 link-local addresses too. Sourced; `on_host <n>` runs a command
# in the n-th server's namespace (from 1). bridge_hosts_setup <net> <count>
# returns non-zero where a bridge or a veth pair cannot be had;
# bridge_hosts_cleanup ends the holders.
source "$(dirname "${BASH_SOURCE[0]}")/own_namespace.sh"
bridge_holders=()

on_host() { nsenter --net=/proc/${bridge_holders[$(($1 - 1))]}/ns/net "${@:2}"; }

bridge_hosts_setup() {  # <net>: the first three bytes of the addresses; <count>
  ip link set lo up
  ip link add br0 type bridge || return 1
  ip addr add "$1.1/24" dev br0
  ip link set br0 up
  local n
  for n in $(seq "$2"); do
    bridge_holders+=("$(namespace_holder)")
    ip link add "vs$n" type veth peer name vh || return 1
    ip link set vh netns "${bridge_holders[$((n - 1))]}"
    ip link set "vs$n" master br0
    ip link set "vs$n" up
    on_host "$n" ip link set lo up
    on_host "$n" ip addr add "$1.$((n + 1))/24" dev vh
    on_host "$n" ip link set vh up
  done
}

bridge_hosts_cleanup() {
  local holder
  for holder in "${bridge_holders[@]}"; do kill "$holder" 2>/dev/null || true; done
}
