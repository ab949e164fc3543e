#!/usr/bin/env bash
# The manual page renders without a single warning.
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
rendered=$(groff -man -Tutf8 "$page")
grep -q "rewrite the line-end bytes" <<<"$rendered"
echo "manual page renders cleanly"
