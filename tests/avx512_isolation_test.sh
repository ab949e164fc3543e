#!/bin/sh
# The program's 512-bit code (zmm and mask registers) must sit only in functions of
# internal linkage: a function of external linkage compiled for AVX-512 (an inline library
# function instantiated under the kernel's target, say) could be the copy the linker keeps
# for every caller, and fault on a processor without it.
#     avx512_isolation_test.sh PROGRAM
set -eu
. "$(dirname "$0")/limits.sh"
program=$1
if ! command -v objdump >/dev/null || ! command -v nm >/dev/null; then
  echo "skipped: objdump and nm (binutils) are not installed"
  exit 77
fi
case $(bounded objdump -f "$program") in
  *x86-64*) ;;
  *) echo "skipped: not an x86-64 program"; exit 77 ;;
esac
wide=$(bounded objdump -d --no-show-raw-insn "$program" |
       awk '/^[0-9a-f]+ <.*>:$/ { name = substr($2, 2, length($2) - 3) }
            /%zmm|%k[0-7]/ { print name }' | sort -u)
if [ -z "$wide" ]; then
  echo "FAIL: no 512-bit code found at all: is the AVX-512 kernel built in?"
  exit 1
fi
exported=$(bounded nm --defined-only "$program" | awk '$2 ~ /^[TWV]$/ { print $3 }' | sort -u)
leaked=$(printf '%s\n' "$exported" | grep -Fx -e "$wide" || true)
if [ -n "$leaked" ]; then
  echo "FAIL: 512-bit code in functions of external linkage:"
  printf '%s\n' "$leaked"
  exit 1
fi
echo "512-bit code only in functions of internal linkage:"
printf '%s\n' "$wide"
