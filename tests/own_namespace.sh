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
