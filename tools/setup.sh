#!/usr/bin/env bash
# Makes sure the system packages that the given steps need (packages.txt)
# are installed, before anything is configured. As root it installs what is
# missing and says so in one line; as an ordinary user it names the command
# to run and fails. With nothing missing it says nothing.
# Usage: setup.sh <step>...   (build, test, package, ci, windows)
# Where there is no dpkg-query (not a Debian system) nothing is checked.
set -euo pipefail
list="$(dirname "$0")/../packages.txt"
[ $# -gt 0 ] || { echo "usage: setup.sh <step>..." >&2; exit 2; }

# The packages of the given steps, in the list's order.
wanted=()
while read -r package step _; do
  case "$package" in '' | '#'*) continue ;; esac
  for asked in "$@"; do
    [ "$step" = "$asked" ] && wanted+=("$package")
  done
done <"$list"
[ ${#wanted[@]} -gt 0 ] || exit 0
command -v dpkg-query >/dev/null || exit 0

installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${wanted[@]}" 2>/dev/null |
  awk '$1 == "ii" {print $2}' || true)
missing=()
for package in "${wanted[@]}"; do
  grep -qxF -- "$package" <<<"$installed" || missing+=("$package")
done
[ ${#missing[@]} -gt 0 ] || exit 0

if [ "$(id -u)" != 0 ]; then
  echo "lumo needs system packages that are not installed; run: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing the system packages that lumo needs: ${missing[*]}" >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "Could not install ${missing[*]} (apt-get's output is above)" >&2
  exit 1
fi
