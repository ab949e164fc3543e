#!/usr/bin/env bash
# Runs the recipes that the README and the manual page show, each as the README shows it
# (the indented block after its "<!-- recipe: NAME -->" line), with nivrel on PATH, on
# small trees that hold what a real one holds: CR LF, CR-only and mixed text, binary files
# with CR bytes, UTF-16 text, Latin-1 text, names with spaces, a newline or a leading dash,
# names that share a backup, a backup already there, hard and symbolic links. Checks what
# each recipe promises, and the traps the README warns of. The manual page marks each
# example it shows with a '.\" recipe: NAME' line before its .EX; each must read, as man
# renders it, line for line as the README's recipe of that name, and no example may go
# unmarked.
#     readme_recipes_test.sh README.md NIVREL [MANUAL_PAGE]
# The manual page is doc/nivrel.1.in beside the README unless given.
set -euo pipefail
. "$(dirname "$0")/limits.sh"
readme=$(realpath "$1")
page=$(realpath "${3:-$(dirname "$readme")/doc/nivrel.1.in}")
work=$(mktemp -d "${TMPDIR:-/tmp}/nivrel-recipes.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tmp"
# nivrel on PATH, each run of it (by a recipe or by this script) bounded as limits.sh's are.
NIVREL_PROGRAM=$(realpath "$2") NIVREL_LIMITS=$(realpath "$(dirname "$0")/limits.sh")
export NIVREL_PROGRAM NIVREL_LIMITS
printf '#!/bin/sh\n. "$NIVREL_LIMITS"\nbounded "$NIVREL_PROGRAM" "$@"\n' > "$work/bin/nivrel"
chmod 755 "$work/bin/nivrel"
export PATH=$work/bin:$PATH
unset TMP
# A run that fails leaves its temporary file here, where the test looks for it.
export TMPDIR=$work/tmp

# Failures go to the test's own standard error (9), also from a recipe whose output the
# test reads.
exec 9>&2
fail() {
  echo "FAILED: $*" >&9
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

# Runs, in directory $1, the recipes named after it one after the other as one bash script,
# stopping at the first command that fails (a pipeline fails as its last command does, as
# it does at a prompt).
run_recipe() {
  local dir=$1 script=
  shift
  for name; do script+=$(recipe "$name")$'\n'; done
  (cd "$dir" && bounded bash -eu -c "$script") || fail "recipe $* exited with $?"
}

crlf=$'one\r\ntwo\r\n'
lf=$'one\ntwo\n'
# Latin-1 text (not UTF-8), text all the same; a binary file with NUL and CR bytes (a
# shell string holds no NUL, so it is made once and compared as a file).
latin1=$'caf\xe9\r\n'
binary=$work/binary
printf '\037\213\010\000\r\n\000\r\rdata\r\n' > "$binary"
# More CR LF or CR text than `file` reads (64 KiB), for what it cannot see after it.
printf -v long_crlf 'a line of text\r\n%.0s' {1..5000}
printf -v long_cr 'a line of text\r%.0s' {1..5000}

# Writes $2 to file $1, making its directory.
put() {
  mkdir -p "$(dirname "$1")"
  printf '%s' "$2" > "$1"
}

# Fails unless file $1 holds exactly $2.
holds() {
  [ -e "$1" ] || fail "$1 is missing"
  [ "$(od -An -c "$1")" = "$(printf '%s' "$2" | od -An -c)" ] ||
    fail "$1 holds $(od -An -c "$1" | head -n 3 | tr -s ' ')"
}

# Fails unless the trees $1 and $2 hold the same names, of the same kinds, with the same
# bytes and link targets.
same_tree() {
  diff <(cd "$1" && find . -printf '%y %p -> %l\n' | sort) \
    <(cd "$2" && find . -printf '%y %p -> %l\n' | sort) || fail "$1 and $2 hold other names"
  diff -r --no-dereference "$1" "$2" || fail "$1 and $2 differ"
}

# The text files of the tree below, by name: what each holds, and what the tree recipe
# makes of it. The rest of the tree is left as it is.
declare -A before after
add_text() { before[$1]=$2 after[$1]=$3; }
add_text a.txt "$crlf" "$lf"
add_text sub/deeper/b.txt "$crlf" "$lf"
add_text "with space.txt" "$crlf" "$lf"
add_text "new"$'\n'"line.txt" "$crlf" "$lf"
add_text -k.txt "$crlf" "$lf"
add_text latin1.txt "$latin1" $'caf\xe9\n'
# Names that share a backup name: README.bak, notes.bak (which is there already), and
# sub/old.bak (also there already).
add_text README $'readme\r\n' $'readme\n'
add_text README.Debian $'debian\r\n' $'debian\n'
add_text README.md $'markdown\r\n' $'markdown\n'
add_text notes.txt $'notes\r\n' $'notes\n'
add_text notes.md $'notes md\r\n' $'notes md\n'
add_text sub/old.txt $'old\r\n' $'old\n'
# CR-only text, ending in a CR; lone CRs beside lone LFs; CR LF beside lone LFs.
add_text mac.txt $'one\rtwo\r' "$lf"
add_text mac-lf.txt $'one\rtwo\n' "$lf"
add_text crlf-lf.txt $'one\r\ntwo\n' "$lf"
add_text long-mac.txt "$long_cr" "${long_cr//$'\r'/$'\n'}"
# Text that `file` names by its kind, without its line ends: JSON, CSV, and text whose
# first words it takes for a drawing (HP-GL) or for LLVM bitcode.
add_text data.json $'{"a": 1}\r\n' $'{"a": 1}\n'
add_text table.csv $'a,b\r\n1,2\r\n3,4\r\n' $'a,b\n1,2\n3,4\n'
add_text sub/README.Debian $'PAM for Debian\r\n----\r\n' $'PAM for Debian\n----\n'
add_text copyright $'llvm is free\r\n' $'llvm is free\n'

# A tree as the README's tree recipes meet it.
make_tree() {
  local f
  for f in "${!before[@]}"; do put "$1/$f" "${before[$f]}"; done
  put "$1/notes.bak" $'mine\n'
  put "$1/sub/old.bak" $'old backup\r\n'
  cp "$binary" "$1/archive.txt"
  printf 'a\r\nb\r\n' | iconv -f UTF-8 -t UTF-16 > "$1/utf16.txt"
  # What `file` reads looks like CR LF or CR text; what follows holds a NUL byte, a lone
  # CR, a CR LF.
  { printf '%s' "$long_crlf"; printf 'x\000y\r\n'; } > "$1/late-nul.txt"
  put "$1/late-cr.txt" "${long_crlf}x"$'\r'"y"$'\r\n'
  put "$1/late-crlf.txt" "${long_cr}x"$'\r\n'
  put "$1/mixed.txt" $'x\r\ny\rz\r\n'
  put "$1/lf.txt" "$lf"
  : > "$1/empty.txt"
  put "$1/sub/h1.txt" "$crlf"
  ln "$1/sub/h1.txt" "$1/sub/h2.txt"
  ln -s a.txt "$1/link.txt"
  ln -s lf.txt "$1/linked.bak"
}
# What no mode converts, by its mode_of; and what the tree recipe leaves as it is besides.
no_mode=(notes.bak archive.txt utf16.txt late-nul.txt late-cr.txt late-crlf.txt mixed.txt
  lf.txt empty.txt)
unchanged=("${no_mode[@]}" sub/old.bak sub/h1.txt sub/h2.txt)

echo "-- the manual page shows the README's recipes, line for line"
if command -v groff >/dev/null; then
  # The page as man shows it, on a line long enough that nothing in it wraps.
  rendered=$(groff -man -Tutf8 -P-cbou -rLL=200n "$page" 2>/dev/null)
  # The marks, each right before an example; no example without one.
  marks=$(awk '
    /^\.EX/ && prev !~ /^\.\\" recipe: / { print NR; exit 1 }
    /^\.\\" recipe: / { print $3 }
    { prev = $0 }
  ' "$page") || fail "the manual page has an example with no recipe mark: line ${marks##*$'\n'}"
  for needed in look mode-of tree undo-tree copy-tree; do
    grep -qx "$needed" <<<"$marks" || fail "the manual page shows no recipe $needed"
  done
  for name in $marks; do
    WANT=$(recipe "$name") awk '
      BEGIN { n = split(ENVIRON["WANT"], want, "\n") }
      { line[NR] = $0 }
      END {
        for (i = 1; i + n - 1 <= NR; i++) {
          at = index(line[i], want[1])
          if (at == 0) continue
          indent = substr(line[i], 1, at - 1)
          if (indent ~ /[^ ]/) continue
          for (j = 1; j <= n && line[i + j - 1] == indent want[j]; j++) {}
          if (j > n) exit 0
        }
        exit 1
      }' <<<"$rendered" || fail "the manual page does not show recipe $name as the README does"
  done
else
  echo "skipped: groff is not installed"
fi

echo "-- in-place: the old text in notes.bak, which a run replaces without a word"
mkdir "$work/one"
put "$work/one/notes.txt" "$crlf"
run_recipe "$work/one" in-place
holds "$work/one/notes.txt" "$lf"
holds "$work/one/notes.bak" "$crlf"
# The trap: a notes.bak already there is replaced, status 0, and a second run replaces
# the first run's backup.
put "$work/one/notes.txt" "$crlf"
put "$work/one/notes.bak" "mine"
run_recipe "$work/one" in-place
holds "$work/one/notes.bak" "$crlf"
run_recipe "$work/one" in-place
holds "$work/one/notes.bak" "$lf"

echo "-- look: od and file show the line ends"
mkdir "$work/look"
put "$work/look/notes.txt" "$crlf"
if command -v file >/dev/null; then
  shown=$(run_recipe "$work/look" look)
  grep -q '\\r  \\n' <<<"$shown" || fail "od shows no CR LF: $shown"
  grep -q 'with CRLF line terminators' <<<"$shown" || fail "file shows no CRLF: $shown"
else
  echo "skipped: file is not installed"
fi

echo "-- copy: a converted copy, the file left as it is"
mkdir "$work/copy"
put "$work/copy/notes.txt" "$crlf"
run_recipe "$work/copy" copy
holds "$work/copy/notes-unix.txt" "$lf"
holds "$work/copy/notes.txt" "$crlf"
[ ! -e "$work/copy/notes.bak" ] || fail "a copy made a backup"

echo "-- each: one file per run; two names write the second from the first"
mkdir "$work/each"
put "$work/each/a.txt" "$crlf"
put "$work/each/b.txt" "second"$'\r\n'
put "$work/each/c.md" "$crlf"
run_recipe "$work/each" each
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
# An option after the file name is a second file name: a copy, unchanged.
(cd "$work/each" && nivrel c.txt -k) || fail "nivrel c.txt -k failed"
holds "$work/each/-k" "$crlf"
holds "$work/each/c.txt" "$crlf"
# On CR-only text -k joins every line into one, and -r is the mode.
put "$work/each/mac.txt" $'one\rtwo\r'
nivrel -k "$work/each/mac.txt" "$work/each/joined.txt"
holds "$work/each/joined.txt" "onetwo"
nivrel -r "$work/each/mac.txt" "$work/each/lines.txt"
holds "$work/each/lines.txt" "$lf"

echo "-- undo: the backup put back, by mv and by a copy that keeps the inode"
mkdir "$work/undo"
put "$work/undo/notes.txt" "$crlf"
nivrel -k "$work/undo/notes.txt"
run_recipe "$work/undo" undo
holds "$work/undo/notes.txt" "$crlf"
ln "$work/undo/notes.txt" "$work/undo/link.txt"
nivrel -k "$work/undo/notes.txt"
run_recipe "$work/undo" undo-in-place
holds "$work/undo/link.txt" "$crlf"

echo "-- pipes: standard streams by name, never emptied"
mkdir "$work/pipes"
put "$work/pipes/in.txt" "$crlf"
put "$work/pipes/log" "earlier"$'\n'
shown=$(run_recipe "$work/pipes" pipes)
holds "$work/pipes/out.txt" "$lf"
grep -q 'o   n   e  \\r  \\r  \\n' <<<"$shown" || fail "od shows no CR CR LF: $shown"
holds "$work/pipes/log" "earlier"$'\n'"$lf"

if command -v file >/dev/null; then
  echo "-- tree: every text file in place, by its mode; its old text kept; the rest as it is"
  make_tree "$work/tree"
  cp -a "$work/tree" "$work/pristine"
  said=$(run_recipe "$work/tree" mode-of tree 2>&1)
  for f in "${!before[@]}"; do
    holds "$work/tree/$f" "${after[$f]}"
    holds "$work/old-1/text/$f" "${before[$f]}"
  done
  for f in "${unchanged[@]}"; do
    cmp "$work/tree/$f" "$work/pristine/$f" || fail "$f was changed"
  done
  [ "$(readlink "$work/tree/linked.bak")" = lf.txt ] || fail "the link linked.bak is gone"
  [ "$(readlink "$work/tree/link.txt")" = a.txt ] || fail "the link link.txt is gone"
  # The old text of the converted files alone; no backup left in the tree but those that
  # were there; no temporary file left.
  [ "$(find "$work/old-1/text" -type f -printf x | wc -c)" = "${#before[@]}" ] ||
    fail "old text of other files: $(find "$work/old-1/text" -type f)"
  [ "$(cd "$work/tree" && find . -name '*.bak' | sort | tr '\n' ' ')" = \
    "./linked.bak ./notes.bak ./sub/old.bak " ] || fail "backups left in the tree"
  [ -z "$(ls -A "$work/tmp")" ] || fail "left in TMPDIR: $(ls -A "$work/tmp")"
  # What it left as it is and why, by name.
  for f in mixed.txt late-nul.txt late-cr.txt late-crlf.txt sub/h1.txt sub/h2.txt; do
    grep -q "^\./$f: " <<<"$said" || fail "nothing said of $f: $said"
  done
  grep -q "The old text is in ../old-1/text" <<<"$said" || fail "no word of the old text: $said"
  # Nothing said of what plainly is no text to convert.
  ! grep -q -e '^\./utf16\.txt:' -e '^\./archive\.txt:' -e '^\./lf\.txt:' \
    -e '^\./empty\.txt:' <<<"$said" ||
    fail "words on a file with nothing to convert: $said"

  echo "-- tree again: a second run converts nothing, and keeps the first run's old text"
  cp -a "$work/tree" "$work/tree-once"
  run_recipe "$work/tree" mode-of tree 2>/dev/null >/dev/null
  same_tree "$work/tree" "$work/tree-once"
  [ -z "$(ls -A "$work/old-2/text")" ] || fail "a second run converted files"
  holds "$work/old-1/text/README" $'readme\r\n'

  echo "-- undo-tree: the whole tree as it was"
  ln "$work/tree/a.txt" "$work/a-elsewhere"
  run_recipe "$work/tree" undo-tree
  same_tree "$work/tree" "$work/pristine"
  holds "$work/a-elsewhere" "$crlf"

  echo "-- copy-tree: every regular file in a second tree, converted or copied; no link"
  mkdir "$work/second"
  make_tree "$work/second/source"
  cp -a "$work/second/source" "$work/second/pristine"
  run_recipe "$work/second/source" mode-of copy-tree 2>/dev/null
  converted=$work/second/converted
  for f in "${!before[@]}"; do holds "$converted/$f" "${after[$f]}"; done
  # A backup's text, and a file of two names, are text like any other here.
  holds "$converted/sub/old.bak" $'old backup\n'
  holds "$converted/sub/h1.txt" "$lf"
  holds "$converted/sub/h2.txt" "$lf"
  for f in "${no_mode[@]}"; do
    cmp "$converted/$f" "$work/second/pristine/$f" || fail "the copy of $f differs"
  done
  [ -z "$(find "$converted" -type l)" ] || fail "links in the copy: $(find "$converted" -type l)"
  same_tree "$work/second/source" "$work/second/pristine"
  [ -z "$(ls -A "$work/tmp")" ] || fail "left in TMPDIR: $(ls -A "$work/tmp")"
else
  echo "skipped the tree recipes: file is not installed"
fi

echo "-- mixed: CR LF and lone CRs, each a line end, into a new file"
mkdir "$work/mixed"
put "$work/mixed/mixed.txt" $'x\r\n\r\ny\rz\r\n\r\r'
run_recipe "$work/mixed" mixed
holds "$work/mixed/fixed.txt" $'x\n\ny\nz\n\n\n'
holds "$work/mixed/mixed.txt" $'x\r\n\r\ny\rz\r\n\r\r'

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

echo "-- recover: a run killed while it rewrote the file, then the README's three lines"
if strace -o /dev/null true 2>/dev/null; then
  mkdir "$work/recover"
  put "$work/recover/notes.txt" "$crlf"
  # Killed at the cut: the file holds the new text and the old text's last bytes. (A
  # 32-bit program with 64-bit offsets cuts with ftruncate64.)
  (cd "$work/recover" &&
    strace -f -o /dev/null -e inject=?ftruncate,?ftruncate64:signal=SIGKILL nivrel -k notes.txt) 2>/dev/null || true
  holds "$work/recover/notes.bak" "$crlf"
  damaged=$(od -An -c "$work/recover/notes.txt")
  said=$( (cd "$work/recover" && nivrel -k notes.txt) 2>&1) && fail "the run after the kill went on"
  [ "$said" = "notes.txt: An earlier run was stopped while rewriting it; its old text is in notes.bak" ] ||
    fail "the run after the kill said: $said"
  run_recipe "$work/recover" recover
  holds "$work/recover/notes.txt" "$lf"
  holds "$work/recover/notes.bak" "$crlf"
  [ "$(od -An -c "$work/recover/notes.txt.damaged")" = "$damaged" ] ||
    fail "notes.txt.damaged is not what the kill left"
else
  echo "skipped the recovery: strace does not work here"
fi

echo "every recipe of the README and the manual page does what they say"
