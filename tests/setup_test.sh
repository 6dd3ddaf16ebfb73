#!/usr/bin/env bash
# tools/setup.sh against a system of the test's own making: dpkg-query, id
# and apt-get are stand-ins on PATH, so that packages can be missing and the
# user can be root without touching the real system.
# Usage: setup_test.sh <source dir>
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "setup_test: $*" >&2; exit 1; }

mkdir "$work/bin"
# Every package asked for is installed ("ii") but those in $MISSING, which
# are unknown, or in $REMOVED, of which only the configuration is left.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
status=0
for package in "$@"; do
  case "$package" in -*) continue ;; esac
  if [[ " $MISSING " == *" $package "* ]]; then
    echo "dpkg-query: no packages found matching $package" >&2; status=1
  elif [[ " $REMOVED " == *" $package "* ]]; then echo "rc $package"
  else echo "ii $package"; fi
done
exit $status
STUB
printf '#!/bin/sh\necho "$USER_ID"\n' >"$work/bin/id"
printf '#!/bin/sh\necho "$*" >>"$CALLS"\necho "apt-get says $1"\nexit "${APT_STATUS:-0}"\n' \
  >"$work/bin/apt-get"
chmod +x "$work/bin/"*

# uid | steps | missing | removed | apt-get's status | exit status |
# apt-get's calls (";" between) | what it says (an extended regex; empty:
# nothing at all)
cases=$(cat <<'CASES'
0|build test|||0|0|||
1000|build test|||0|0|||
0|build|libgtest-dev lintian||0|0|||
0|build test|nlohmann-json3-dev libgtest-dev||0|0|update;install -y --no-install-recommends nlohmann-json3-dev libgtest-dev|^Installing the system packages that lumo needs: nlohmann-json3-dev libgtest-dev$
0|test|libgtest-dev|nftables|0|0|update;install -y --no-install-recommends libgtest-dev nftables|^Installing the system packages that lumo needs: libgtest-dev nftables$
1000|build test|nlohmann-json3-dev libgtest-dev||0|1||^lumo needs system packages that are not installed; run: sudo apt-get install nlohmann-json3-dev libgtest-dev$
0|package|lintian||100|1|update|apt-get says update.*Could not install lintian
CASES
)
while IFS='|' read -r uid steps missing removed apt_status status calls said; do
  row="uid $uid, steps '$steps', missing '$missing', removed '$removed'"
  rm -f "$work/calls"
  got_status=0
  # shellcheck disable=SC2086 # the steps are words
  got=$(PATH="$work/bin:$PATH" USER_ID=$uid MISSING=$missing REMOVED=$removed \
    APT_STATUS=$apt_status CALLS="$work/calls" bash "$source_dir/tools/setup.sh" $steps 2>&1) ||
    got_status=$?
  [ "$got_status" = "$status" ] || fail "$row: exit status $got_status, not $status: $got"
  got_calls=$(paste -sd';' "$work/calls" 2>/dev/null || true)
  [ "$got_calls" = "$calls" ] || fail "$row: apt-get was called with '$got_calls', not '$calls'"
  if [ -z "$said" ]; then
    [ -z "$got" ] || fail "$row: said '$got' where nothing was missing"
  else
    grep -Eq -- "$said" <<<"$(tr '\n' ' ' <<<"$got" | sed 's/ $//')" ||
      fail "$row: said '$got', not /$said/"
  fi
  if [ "$status" = 0 ] && [ -n "$calls" ]; then
    [ "$(grep -c . <<<"$got")" = 1 ] || fail "$row: more than one line: $got"
  fi
done <<<"$cases"
echo "setup_test: every case as expected"
