#!/usr/bin/env bash
# The manual page renders without a single warning, and mandoc's checker finds nothing
# above a matter of style.
set -euo pipefail
page=$1
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$warnings"; exit 1; }
fi
if command -v mandoc >/dev/null; then
  lint=$(mandoc -T lint -W warning "$page" 2>&1 || true)
  [ -z "$lint" ] || { echo "$lint"; exit 1; }
else
  echo "mandoc check skipped: mandoc is not installed"
fi
rendered=$(groff -man -Tutf8 "$page")
grep -q "rewrite the line-end bytes" <<<"$rendered"
grep -q "^\.SH FILES" "$page"
echo "manual page renders cleanly"
