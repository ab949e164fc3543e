#!/usr/bin/env bash
# What cmake --install puts under a prefix: the programs (needing only the C library, so
# that one run per small file costs what cat does), their manual pages as they are, and
# the licence, news and README; nothing that belongs to a distribution's package.
#     install_test.sh BUILD_DIR
set -euo pipefail
. "$(dirname "$0")/limits.sh"
build=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/nivrel-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
bounded env DESTDIR="$root" cmake --install "$build" --prefix /usr/local >/dev/null
expected="usr/local/bin/nivrel
usr/local/bin/nivrel-tree
usr/local/share/doc/nivrel/LICENSE
usr/local/share/doc/nivrel/NEWS
usr/local/share/doc/nivrel/README.md
usr/local/share/man/man1/nivrel-tree.1
usr/local/share/man/man1/nivrel.1"
found=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
[ "$found" = "$expected" ] || { printf 'installed:\n%s\nexpected:\n%s\n' "$found" "$expected"; exit 1; }
bin=$root/usr/local/bin/nivrel
printf 'one\r\ntwo\r\n' > "$root/in.txt"
bounded "$bin" -k "$root/in.txt" "$root/out.txt"
[ "$(cat "$root/out.txt")" = "$(printf 'one\ntwo')" ]
status=0
usage=$(bounded "$bin" 2>&1) || status=$?
[ "$status" = 1 ] && [ "$(head -n 1 <<<"$usage")" = "Nivrel Version 1.0" ]
for program in "$bin" "$root/usr/local/bin/nivrel-tree"; do
  needed=$(bounded readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ "$needed" = "libc.so.6" ] || { echo "$program needs more than the C library: $needed"; exit 1; }
done
echo "installs the program, its manual page and documents, and runs"
