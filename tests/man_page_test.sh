#!/usr/bin/env bash
# The manual page renders without a single warning, and mandoc's checker finds nothing
# above a matter of style; it says what it is about (PHRASE, nivrel's by default).
#     man_page_test.sh PAGE [PHRASE]
set -euo pipefail
. "$(dirname "$0")/limits.sh"
page=$1
warnings=$(bounded groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
if command -v man >/dev/null; then
  warnings=$(bounded env MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
fi
if command -v mandoc >/dev/null; then
  lint=$(bounded mandoc -T lint -W warning "$page" 2>&1 || true)
  [ -z "$lint" ] || { echo "$lint"; exit 1; }
else
  echo "mandoc check skipped: mandoc is not installed"
fi
rendered=$(bounded groff -man -Tutf8 "$page")
grep -q "${2:-rewrite the line-end bytes}" <<<"$rendered"
grep -q "^\.SH FILES" "$page"
echo "manual page renders cleanly"
