#!/usr/bin/env bash
# The Debian package: holds the program, its manual page, copyright and changelog; the
# program runs and needs only the C library; lintian finds no error or warning; and a
# second build from the same sources gives the very same package.
#     package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out/first" >/dev/null)
deb=$(ls "$out"/first/*.deb)
[[ "$(basename "$deb")" == nivrel_1.0-1_*.deb ]] || { echo "unexpected name: $deb"; exit 1; }
info=$(dpkg-deb --info "$deb")
grep -q "Package: nivrel" <<<"$info"
dpkg -x "$deb" "$out/root"
for f in usr/share/man/man1/nivrel.1.gz usr/share/doc/nivrel/copyright \
         usr/share/doc/nivrel/changelog.Debian.gz; do
  test -f "$out/root/$f" || { echo "missing from the package: $f"; exit 1; }
done
bin=$out/root/usr/bin/nivrel
printf 'one\r\ntwo\r\n' > "$out/in.txt"
"$bin" -k "$out/in.txt" "$out/out.txt"
[ "$(cat "$out/out.txt")" = "$(printf 'one\ntwo')" ]
status=0
usage=$("$bin" 2>&1) || status=$?
[ "$status" = 1 ]
[ "$(head -n 1 <<<"$usage")" = "Nivrel Version 1.0" ]
# Loading no C++ runtime keeps one run per small file as cheap as cat.
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ "$needed" = "libc.so.6" ] || { echo "needs more than the C library: $needed"; exit 1; }

if command -v lintian >/dev/null; then
  report=$(lintian "$deb" 2>/dev/null || true)
  if grep -E '^[EW]: ' <<<"$report"; then
    echo "lintian reports errors or warnings"
    exit 1
  fi
  echo "lintian: no error or warning${report:+ (}${report:+$(wc -l <<<"$report") notes)}"
else
  echo "lintian check skipped: lintian is not installed"
fi

# A second build, in a directory of its own, must give the same bytes.
cmake -S "$source" -B "$out/again" -DNIVREL_TESTS=OFF >/dev/null
cmake --build "$out/again" --target nivrel compressed_docs -j 4 >/dev/null
(cd "$out/again" && cpack -G DEB -B "$out/second" >/dev/null)
sums=$(cd "$out" && sha256sum first/*.deb second/*.deb)
echo "$sums"
[ "$(awk '{print $1}' <<<"$sums" | sort -u | wc -l)" = 1 ] || { echo "builds differ"; exit 1; }
echo "package $(basename "$deb") installs, runs, and builds the same twice"
