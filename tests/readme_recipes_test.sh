#!/usr/bin/env bash
# Runs the recipes of the README's quick start as a reader would, each as the README shows
# it (the indented block after its "<!-- recipe: NAME -->" line), with nivrel on PATH, on
# small trees that hold what a real one holds: CR LF text, binary files with CR bytes,
# Latin-1 text, names with spaces, a newline or a leading dash, and two names that share a
# backup. Checks what each recipe promises, and the traps the README warns of.
#     readme_recipes_test.sh README.md NIVREL
set -euo pipefail
. "$(dirname "$0")/limits.sh"
readme=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/nivrel-recipes.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# nivrel on PATH, each run of it (by a recipe or by this script) bounded as limits.sh's are.
NIVREL_PROGRAM=$(realpath "$2") NIVREL_LIMITS=$(realpath "$(dirname "$0")/limits.sh")
export NIVREL_PROGRAM NIVREL_LIMITS
printf '#!/bin/sh\n. "$NIVREL_LIMITS"\nbounded "$NIVREL_PROGRAM" "$@"\n' > "$work/bin/nivrel"
chmod 755 "$work/bin/nivrel"
export PATH=$work/bin:$PATH
unset TMP TMPDIR

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The recipe named $1, as the README shows it.
recipe() {
  local text
  text=$(awk -v marker="<!-- recipe: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^    / { print substr($0, 5); started = 1; next }
    found && started && !/^$/ { exit }
  ' "$readme")
  [ -n "$text" ] || fail "the README has no recipe $1"
  printf '%s\n' "$text"
}

# Runs recipe $1 in directory $2 as a bash script, stopping at the first command that
# fails (a pipeline fails as its last command does, as it does at a prompt).
run_recipe() {
  (cd "$2" && bounded bash -eu -c "$(recipe "$1")") || fail "recipe $1 exited with $?"
}

crlf=$'one\r\ntwo\r\n'
lf=$'one\ntwo\n'
# Latin-1 text (not UTF-8), text all the same; a binary file with NUL and CR bytes (a
# shell string holds no NUL, so it is made once and compared as a file).
latin1=$'caf\xe9\r\n'
binary=$work/binary
printf '\037\213\010\000\r\n\000\r\rdata\r\n' > "$binary"

# Writes $2 to file $1, making its directory.
put() {
  mkdir -p "$(dirname "$1")"
  printf '%s' "$2" > "$1"
}

# Fails unless file $1 holds exactly $2.
holds() {
  [ -e "$1" ] || fail "$1 is missing"
  [ "$(od -An -c "$1")" = "$(printf '%s' "$2" | od -An -c)" ] ||
    fail "$1 holds $(od -An -c "$1" | tr -s ' ')"
}

# A tree as the README's tree recipes meet it.
make_tree() {
  put "$1/a.txt" "$crlf"
  put "$1/sub/deeper/b.txt" "$crlf"
  put "$1/with space.txt" "$crlf"
  put "$1/new"$'\n'"line.txt" "$crlf"
  put "$1/-k.txt" "$crlf"
  put "$1/latin1.txt" "$latin1"
  cp "$binary" "$1/archive.txt"
  put "$1/a.md" "$crlf"
  : > "$1/empty.txt"
}

echo "-- look: od and file show the line ends"
mkdir "$work/look"
put "$work/look/notes.txt" "$crlf"
if command -v file >/dev/null; then
  shown=$(run_recipe look "$work/look")
  grep -q '\\r  \\n' <<<"$shown" || fail "od shows no CR LF: $shown"
  grep -q 'with CRLF line terminators' <<<"$shown" || fail "file shows no CRLF: $shown"
else
  echo "skipped: file is not installed"
fi

echo "-- each: one file per run; two names write the second from the first"
mkdir "$work/each"
put "$work/each/a.txt" "$crlf"
put "$work/each/b.txt" "second"$'\r\n'
put "$work/each/c.md" "$crlf"
run_recipe each "$work/each"
holds "$work/each/a.txt" "$lf"
holds "$work/each/b.txt" "second"$'\n'
holds "$work/each/a.bak" "$crlf"
holds "$work/each/b.bak" "second"$'\r\n'
holds "$work/each/c.md" "$crlf"
# The trap: with two matches the second is overwritten, by a glob or by xargs alike.
(cd "$work/each" && put a.txt "$crlf" && put b.txt "mine" && nivrel -k ./*.txt)
holds "$work/each/b.txt" "$lf"
(cd "$work/each" && put b.txt "mine" && printf '%s\0' a.txt b.txt | xargs -0 nivrel -k)
holds "$work/each/b.txt" "$lf"
# With three it is the usage screen, and nothing is touched.
put "$work/each/c.txt" "$crlf"
status=0
(cd "$work/each" && nivrel -k ./*.txt 2>/dev/null) || status=$?
[ "$status" = 1 ] || fail "three names: status $status"
holds "$work/each/c.txt" "$crlf"

echo "-- tree: text files of one ending, in place; binary and other endings untouched"
make_tree "$work/tree"
run_recipe tree "$work/tree"
for f in a.txt sub/deeper/b.txt "with space.txt" "new"$'\n'"line.txt" -k.txt; do
  holds "$work/tree/$f" "$lf"
  holds "$work/tree/${f%.txt}.bak" "$crlf"
done
holds "$work/tree/latin1.txt" $'caf\xe9\n'
cmp "$work/tree/archive.txt" "$binary"
holds "$work/tree/a.md" "$crlf"
[ ! -e "$work/tree/archive.bak" ] || fail "the binary file was converted"
[ ! -e "$work/tree/empty.bak" ] || fail "the empty file was converted"

echo "-- again: a second pass keeps the first pass's backups"
put "$work/tree/sub/late.txt" "$crlf"
run_recipe again "$work/tree"
holds "$work/tree/sub/late.txt" "$lf"
holds "$work/tree/sub/late.bak" "$crlf"
for f in a sub/deeper/b "with space" -k; do
  holds "$work/tree/$f.bak" "$crlf"
done
holds "$work/tree/latin1.bak" "$latin1"
cmp "$work/tree/archive.txt" "$binary"
# With nothing left to convert, a pass does nothing and says nothing.
cp -a "$work/tree" "$work/tree-done"
[ -z "$(run_recipe again "$work/tree-done" 2>&1)" ] || fail "a pass with nothing to convert spoke"
diff -r "$work/tree" "$work/tree-done" || fail "a pass with nothing to convert changed the tree"
# The trap: the first recipe run again replaces the originals' backups.
cp -a "$work/tree" "$work/tree-twice"
run_recipe tree "$work/tree-twice"
holds "$work/tree-twice/a.bak" "$lf"

echo "-- aside: the backups moved into a tar file, and put back"
run_recipe aside "$work/tree"
[ -z "$(find "$work/tree" -name '*.bak')" ] || fail "backups left in the tree"
(cd "$work/tree" && tar -xf ../backups-1.tar)
holds "$work/tree/sub/deeper/b.bak" "$crlf"
holds "$work/tree/new"$'\n'"line.bak" "$crlf"

echo "-- copy-tree: converted copies of the text files in a second tree"
make_tree "$work/source"
run_recipe copy-tree "$work/source"
for f in a.txt sub/deeper/b.txt "with space.txt" "new"$'\n'"line.txt" -k.txt a.md; do
  holds "$work/converted/$f" "$lf"
  holds "$work/source/$f" "$crlf"
done
[ ! -e "$work/converted/archive.txt" ] || fail "the binary file was copied"
[ -z "$(find "$work/source" -name '*.bak')" ] || fail "backups made in the source tree"

echo "-- undo: the backup put back, by mv and by a copy that keeps the inode"
mkdir "$work/undo"
put "$work/undo/notes.txt" "$crlf"
nivrel -k "$work/undo/notes.txt"
run_recipe undo "$work/undo"
holds "$work/undo/notes.txt" "$crlf"
ln "$work/undo/notes.txt" "$work/undo/link.txt"
nivrel -k "$work/undo/notes.txt"
run_recipe undo-in-place "$work/undo"
holds "$work/undo/link.txt" "$crlf"

echo "-- second runs: -k -K -r -R change nothing more; -a -A -u -U do"
sample=$'a\r\r\r\rb\n\n\n\nc\r\nd\re\n'
mkdir "$work/again"
for mode in -k -K -r -R -a -A -u -U; do
  put "$work/again/f.txt" "$sample"
  nivrel "$mode" "$work/again/f.txt"
  cp "$work/again/f.txt" "$work/again/once"
  nivrel "$mode" "$work/again/f.txt"
  if cmp -s "$work/again/f.txt" "$work/again/once"; then changed=no; else changed=yes; fi
  case $mode in
    -[kKrR]) [ "$changed" = no ] || fail "$mode changed a file it had converted" ;;
    *) [ "$changed" = yes ] || fail "$mode left a file it had converted as it was" ;;
  esac
done

echo "-- exit status and a failed run's temporary file in TMP, else TMPDIR"
mkdir -p "$work/failed/tmp" "$work/failed/tmpdir" "$work/failed/notes.bak"
put "$work/failed/notes.txt" "$crlf"
status=0
nivrel 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "no file name: status $status"
for where in TMP TMPDIR; do
  dir=$work/failed/$(tr '[:upper:]' '[:lower:]' <<<"$where")
  status=0
  (cd "$work/failed" && env "$where=$dir" nivrel -k notes.txt 2>/dev/null) || status=$?
  [ "$status" = 1 ] || fail "a directory at the backup name: status $status"
  holds "$work/failed/notes.txt" "$crlf"
  left=("$dir"/nivrel.*)
  [ "${#left[@]}" = 1 ] && [[ ${left[0]##*/} =~ ^nivrel\.[0-9]+$ ]] ||
    fail "left in $where: ${left[*]}"
  holds "${left[0]}" "$lf"
  rm "${left[0]}"
done
rmdir "$work/failed/notes.bak"
(cd "$work/failed" && TMP=$work/failed/tmp nivrel -k notes.txt) || fail "the run after the failed one"
holds "$work/failed/notes.txt" "$lf"

echo "every recipe of the quick start does what the README says"
