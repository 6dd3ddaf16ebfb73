#!/usr/bin/env bash
# Installs the build into temporary prefixes, as `cmake --install` and
# `make install` do, and checks that every file is where it belongs; then the
# capability step of LUMO_SETCAP, as root and as an ordinary user.
# Usage: install_test.sh <source dir> <build dir>
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

expect_files() {
  local root=$1
  for file in bin/lumorx bin/lumotx share/man/man1/lumorx.1 share/man/man1/lumotx.1 \
      share/doc/lumo/README.md share/doc/lumo/notes.md share/doc/lumo/LICENSE \
      share/doc/lumo/docs/loss-map-example.svg share/doc/lumo/docs/sweep-example.svg; do
    [ -f "$root/$file" ] || fail "$root/$file is missing"
  done
  [ -x "$root/bin/lumorx" ] && [ -x "$root/bin/lumotx" ] || fail "the programs are not executable"
  "$root/bin/lumorx" --version | grep -qx 'lumorx [0-9.]*' || fail "installed lumorx has no version"
  # The installed README's links lead to installed files.
  local doc="$root/share/doc/lumo" target
  for target in $(grep -o '](\([^)]*\))' "$doc/README.md" | sed 's/^](//; s/)$//'); do
    case "$target" in http*://* | '#'*) continue ;; esac
    [ -e "$doc/$target" ] || fail "the installed README links to $target, which is not installed"
  done
}

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
expect_files "$work/prefix"
DESTDIR="$work/staged" cmake --install "$build_dir" --prefix /usr >/dev/null
expect_files "$work/staged/usr"

# The capability step: it never fails the install, and says what it did.
setcap_step() {
  cmake -DLUMORX="$1" -P "$source_dir/cmake/setcap.cmake" 2>&1
}
cp "$build_dir/lumorx" "$work/lumorx"
if [ "$(id -u)" = 0 ] && command -v getcap >/dev/null; then
  said=$(setcap_step "$work/lumorx")
  if getcap "$work/lumorx" | grep -q 'cap_net_admin=p'; then
    grep -q "Gave $work/lumorx the capability cap_net_admin+p" <<<"$said" || fail "root: $said"
  else
    # A file system without extended attributes: the step says it could not.
    grep -q "Could not give" <<<"$said" || fail "root, no capability: $said"
  fi
  if command -v setpriv >/dev/null; then
    # The ordinary user gets copies it can read, run from a directory it can
    # enter: the tree may sit under a directory of mode 0700.
    chmod 777 "$work"
    cp "$build_dir/lumorx" "$work/user-lumorx"
    cp "$source_dir/cmake/setcap.cmake" "$work/setcap.cmake"
    chmod 666 "$work/user-lumorx" "$work/setcap.cmake"
    said=$(cd "$work" && setpriv --reuid=65534 --regid=65534 --clear-groups \
      cmake -DLUMORX="$work/user-lumorx" -P "$work/setcap.cmake" 2>&1) ||
      fail "the step failed for an ordinary user: $said"
    grep -q "Could not give $work/user-lumorx the capability" <<<"$said" || fail "user: $said"
    [ "$(grep -c . <<<"$said")" = 1 ] || fail "more than one line: $said"
  fi
else
  said=$(setcap_step "$work/lumorx") || fail "the step failed for an ordinary user: $said"
  grep -q "Could not give $work/lumorx the capability" <<<"$said" || fail "user: $said"
fi
echo "install_test: every file in place"
