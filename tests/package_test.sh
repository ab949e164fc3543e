#!/usr/bin/env bash
# The Debian package holds the program and its manual page, and the program runs.
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/*.deb)
info=$(dpkg-deb --info "$deb")
grep -q "Package: nivrel" <<<"$info"
dpkg -x "$deb" "$out/root"
test -f "$out/root/usr/share/man/man1/nivrel.1"
printf 'one\r\ntwo\r\n' > "$out/in.txt"
"$out/root/usr/bin/nivrel" -k "$out/in.txt" "$out/out.txt"
[ "$(cat "$out/out.txt")" = "$(printf 'one\ntwo')" ]
status=0
usage=$("$out/root/usr/bin/nivrel" 2>&1) || status=$?
[ "$status" = 1 ]
[ "$(head -n 1 <<<"$usage")" = "Nivrel Version 1.0" ]
echo "package $(basename "$deb") installs and runs"
