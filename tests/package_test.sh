#!/usr/bin/env bash
# Builds the Debian package from the build and checks its files, its control
# data, its postinst and what lintian says of it.
# Usage: package_test.sh <build dir>; exit status 77 where it cannot be built
# or lintian cannot check it.
set -euo pipefail
build_dir=$1
skip() { echo "package_test: skipped: $*"; exit 77; }
command -v dpkg-deb >/dev/null || skip "no dpkg-deb here (Debian: dpkg)"
command -v cpack >/dev/null || skip "no cpack here (Debian: cmake)"
command -v dpkg-shlibdeps >/dev/null || skip "no dpkg-shlibdeps here for the package's Depends (Debian: dpkg-dev)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package_test: $*" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
arch=$(dpkg --print-architecture)
(cd "$build_dir" && cpack -G DEB -B "$work" >/dev/null)
deb="$work/lumo_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $deb"

listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected=$(sort <<'FILES'
./usr/bin/lumorx
./usr/bin/lumotx
./usr/share/doc/lumo/README.md
./usr/share/doc/lumo/changelog.gz
./usr/share/doc/lumo/copyright
./usr/share/doc/lumo/docs/loss-map-example.svg
./usr/share/doc/lumo/docs/sweep-example.svg
./usr/share/doc/lumo/notes.md
./usr/share/man/man1/lumorx.1.gz
./usr/share/man/man1/lumotx.1.gz
FILES
)
[ "$listed" = "$expected" ] || fail "files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$listed"))"
dpkg-deb -c "$deb" | awk '$2 != "root/root" {exit 1}' || fail "a file is not owned by root"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lumo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
field Depends | grep -q 'libcap2' || fail "Depends lacks libcap2: $(field Depends)"
field Depends | grep -q 'libc6' || fail "Depends lacks libc6: $(field Depends)"

dpkg-deb -x "$deb" "$work/root"
doc="$work/root/usr/share/doc/lumo"
grep -q '^License: BSD-3-Clause' "$doc/copyright" || fail "copyright names no licence"
grep -q 'The lumo authors' "$doc/copyright" || fail "copyright names no authors"
zcat "$doc/changelog.gz" | head -1 | grep -q "^lumo ($version)" || fail "changelog is not of $version"
zcat "$work/root/usr/share/man/man1/lumorx.1.gz" | grep -q '^\.TH LUMORX 1' || fail "bad lumorx.1.gz"

# The postinst gives lumorx its capability, and says so when it cannot.
dpkg-deb -e "$deb" "$work/control"
postinst="$work/control/postinst"
[ -x "$postinst" ] || fail "postinst is not executable"
sh -n "$postinst" || fail "postinst is not a valid shell script"
mkdir "$work/bin"
printf '#!/bin/sh\necho "$@" >>"%s/setcap.calls"\nexit "${SETCAP_STATUS:-0}"\n' "$work" >"$work/bin/setcap"
chmod +x "$work/bin/setcap"
said=$(PATH="$work/bin:$PATH" sh "$postinst" configure 2>&1) || fail "postinst failed: $said"
[ "$(cat "$work/setcap.calls")" = "cap_net_admin+p /usr/bin/lumorx" ] ||
  fail "postinst called: $(cat "$work/setcap.calls")"
[ -z "$said" ] || fail "postinst said: $said"
said=$(SETCAP_STATUS=1 PATH="$work/bin:$PATH" sh "$postinst" configure 2>&1) ||
  fail "postinst fails with setcap"
grep -q 'setcap failed on /usr/bin/lumorx' <<<"$said" || fail "a failed setcap goes unsaid: $said"
rm "$work/setcap.calls"
PATH="$work/bin:$PATH" sh "$postinst" upgrade >/dev/null 2>&1
[ ! -e "$work/setcap.calls" ] || fail "postinst called setcap outside configure"

if command -v lintian >/dev/null; then
  status=0
  report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
  if [ "$status" != 0 ] || grep -q '^[EW]:' <<<"$report"; then fail "lintian:"$'\n'"$report"; fi
  echo "package_test: $deb is sound"
else
  skip "everything but lintian's checks passed: lintian is not installed (Debian: lintian)"
fi
