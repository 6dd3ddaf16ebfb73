# What a test in a network namespace of its own needs to build more hosts.
# Sourced.

# Runs the calling script again in a network namespace of its own, unless it
# is in one already: `unshare -n` where the user may, else `unshare -r -n`
# (an ordinary user, as root of a user namespace of its own). Sourced;
# returns non-zero where neither works, for the caller to skip.
# Usage: enter_own_network_namespace "$0" "$@"
enter_own_network_namespace() {
  [ -z "${LUMO_OWN_NAMESPACE:-}" ] || return 0
  export LUMO_OWN_NAMESPACE=1
  local script=$1 prefix
  shift
  for prefix in "unshare -n" "unshare -r -n"; do
    # shellcheck disable=SC2086 # the prefix is words
    if $prefix true 2>/dev/null; then exec $prefix bash "$script" "$@"; fi
  done
  unset LUMO_OWN_NAMESPACE
  return 1
}

# The start that every test of a path shares: skip() (a one-line reason,
# exit status 77), the namespace of its own, the tools it names, the hosts
# of tests/<hosts>.sh, a directory $work, and a cleanup at exit that ends
# the servers whose PIDs are in $server, then the hosts.
# Usage: start_path_test <name> <two_hosts|three_hosts> "<tool>..." "$0" "$@"
start_path_test() {
  path_test_name=$1
  local hosts=$2 tools=$3 tool
  shift 3
  enter_own_network_namespace "$@" ||
    skip "no network namespace of the test's own can be made here (unshare -n, unshare -r -n)"
  export PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH
  for tool in $tools; do
    command -v "$tool" >/dev/null || skip "no $tool here"
  done
  # shellcheck source=/dev/null
  source "$(dirname "${BASH_SOURCE[0]}")/$hosts.sh"
  work=$(mktemp -d)
  server=
  path_test_hosts=$hosts
  trap path_test_cleanup EXIT
}
skip() {
  echo "$path_test_name: skipped: $*"
  exit 77
}
# One case of a path test: "as expected" where the condition holds, else
# "WRONG" and $failed set, which the test exits with. The cases that went
# wrong are named once more at the end, where a shortened log keeps them.
path_test_wrong=()
verdict() {  # <case> <condition>...
  local what=$1
  shift
  if "$@"; then echo "$path_test_name: $what: as expected"; else
    echo "$path_test_name: $what: WRONG"
    path_test_wrong+=("$what")
    failed=1
  fi
}
path_test_cleanup() {
  local what
  for what in "${path_test_wrong[@]}"; do echo "$path_test_name: went wrong: $what"; done
  # shellcheck disable=SC2086 # one server's PID, or several
  [ -n "$server" ] && kill $server 2>/dev/null
  "${path_test_hosts}_cleanup"
  rm -rf "$work"
}

# Starts a process that holds a new network namespace of its own, and
# prints its PID once the namespace is there; the caller ends it.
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

# The MAC address of <device>, in the namespace that the command after it
# enters (this one without).
mac_of() { "${@:2}" ip -o link show "$1" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p'; }

# The field of the Udp line of /proc/net/snmp, in the namespace that the
# command after it enters.
udp_field() {  # <field> [namespace command]
  "${@:2}" awk -v name="$1" '$1 == "Udp:" { if (!n) { for (i = 2; i <= NF; i++) col[$i] = i; n = 1 } else print $col[name] }' /proc/net/snmp
}
# Every counter of /proc/net/snmp and /proc/net/netstat in the namespace
# that the command after it enters, one "<group>:<name> <value>" a line.
ip_counters() {
  "$@" cat /proc/net/snmp /proc/net/netstat | awk '/:/ {
    if (!($1 in names)) { names[$1] = $0; next }
    n = split(names[$1], name); split($0, value)
    for (i = 2; i <= n; i++) print name[1] name[i], value[i]
    delete names[$1] }'
}
# The counters that differ between two files of ip_counters, with the rise.
counters_risen() {
  paste -d' ' "$1" "$2" | awk '$2 != $4 { print "   ", $1, $4 - $2 }'
}

# What the UDP sockets in the namespace that the command after it enters
# turned away, both families: a full receive queue (RcvbufErrors) and the
# host's UDP memory spent (MemErrors, under the load of other sockets of
# the machine) alike. A dual-stack socket counts IPv4 datagrams among IPv4's.
socket_drops() {
  echo $(($(udp_field InErrors "$@") +
    $("$@" awk '$1 == "Udp6InErrors" { v = $2 } END { print v + 0 }' /proc/net/snmp6 2>/dev/null)))
}
link_drops() {  # <device> [namespace command]: what its link dropped, sent and received
  # A veth counts a datagram that its peer's input queue turned away on
  # both ends; the sending end's TX count is enough.
  "${@:2}" ip -s link show dev "$1" | awk '/TX:/ { getline; print $4 }'
}
