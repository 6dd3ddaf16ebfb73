#!/usr/bin/env bash
# The project's one list of system packages (packages.txt) against what the
# project uses: every line names a known step, the README names every
# package, and every system header that the build included comes from a
# package on the list or from one that a listed package pulls in.
# Usage: packages_test.sh <source dir> <build dir>; exit status 77 where the
# headers' packages cannot be told.
set -euo pipefail
source_dir=$1
build_dir=$2
list="$source_dir/packages.txt"
fail() { echo "packages_test: $*" >&2; exit 1; }
skip() { echo "packages_test: skipped: $*"; exit 77; }

entries=$(grep -v '^#' "$list" | awk 'NF')
[ -n "$entries" ] || fail "$list names no package"
bad=$(awk '$2 !~ /^(build|test|package|ci|windows)$/ || NF < 3' <<<"$entries")
[ -z "$bad" ] || fail "lines without a known step and a purpose: $bad"
packages=$(awk '{print $1}' <<<"$entries")
[ "$(sort <<<"$packages" | uniq -d)" = "" ] || fail "a package is listed twice"
for package in $packages; do
  grep -qF -- "\`$package\`" "$source_dir/README.md" || fail "README.md does not name \`$package\`"
done

command -v dpkg >/dev/null && command -v dpkg-query >/dev/null ||
  skip "no dpkg here: which package holds a header cannot be told"
# The compiler's own record of what each object included ("\ " is a space
# inside a path); the system's headers are those outside both trees.
source_real=$(cd "$source_dir" && pwd -P)
build_real=$(cd "$build_dir" && pwd -P)
mapfile -t headers < <(find "$build_dir" -name '*.o.d' -exec cat {} + |
  sed 's/\\ /\x01/g' | tr -s ' \\\t' '\n\n\n' | grep '^/' | grep -v ':$' | tr '\001' ' ' |
  grep -vF -e "$source_real/" -e "$build_real/" -e "$source_dir/" | sort -u)
[ ${#headers[@]} -gt 0 ] || skip "no compiler dependency files in $build_dir (a Makefile build makes them)"

# Each header's packages ("pkg[:arch][, pkg...]: path").
owners=$(dpkg -S "${headers[@]}" 2>/dev/null || true)
for header in "${headers[@]}"; do
  grep -qF -- ": $header" <<<"$owners" || fail "no package holds $header"
done
used=$(sed 's/: \/.*//' <<<"$owners" | tr ',' '\n' | sed 's/^ *//; s/:.*//' | sort -u)

# What the listed packages pull in: their dependencies, again and again, a
# virtual package standing for every installed package that provides it.
reach=$(dpkg-query -W -f='${Package}\t${Provides}\t${Pre-Depends}, ${Depends}\n' |
  awk -F'\t' -v roots="$(tr '\n' ' ' <<<"$packages")" '
    function names(text, out,   parts, n, i, name) {
      gsub(/\([^)]*\)/, "", text)
      n = split(text, parts, /[,|]/)
      for (i = 1; i <= n; i++) {
        name = parts[i]; gsub(/[ \t]|:.*/, "", name)
        if (name != "") out[name] = 1
      }
    }
    {
      split("", provided); names($2, provided)
      for (virtual in provided) providers[virtual] = providers[virtual] " " $1
      deps[$1] = $3
    }
    END {
      n = split(roots, queue, " ")
      for (i = 1; i <= n; i++) seen[queue[i]] = 1
      for (i = 1; i <= n; i++) {
        split("", next_names); names(deps[queue[i]], next_names)
        for (name in providers) if (name in next_names) {
          m = split(providers[name], more, " ")
          for (j = 1; j <= m; j++) next_names[more[j]] = 1
        }
        for (name in next_names) if (!(name in seen)) { seen[name] = 1; queue[++n] = name }
      }
      for (name in seen) print name
    }')
for package in $used; do
  grep -qxF -- "$package" <<<"$reach" ||
    fail "the build includes headers of $package, which packages.txt neither names nor pulls in"
done
echo "packages_test: ${#headers[@]} system headers, all from $(wc -w <<<"$used") packages that packages.txt brings"
