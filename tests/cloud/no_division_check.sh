#!/bin/sh
# Fails when an object holds an integer divide instruction (div, idiv),
# whose time depends on its operands on most processors. Every function
# of the objects counts: what is a secret path cannot be told from object
# code once functions are inlined into each other, and the cloud crypto
# has no division at all, so the rule is simply none. Division by a
# constant is compiled to a multiplication and passes.
# Usage: no_division_check.sh OBJDUMP OBJECT...
set -u
objdump=$1
shift
found=0
for object in "$@"; do
  code=$("$objdump" -d --no-show-raw-insn -C "$object") || { echo "$object: cannot disassemble"; exit 2; }
  hits=$(printf '%s\n' "$code" | awk '
    /^[0-9a-f]+ <.*>:$/ { fn = $0 }
    /^ *[0-9a-f]+:\t(i?div[bwlq]?)[ \t]/ { print "  " fn; print "  " $0 }')
  if [ -n "$hits" ]; then
    echo "$object: an integer division:"
    echo "$hits"
    found=1
  fi
done
[ "$found" -eq 0 ] && echo "no integer division in $# objects"
exit "$found"
