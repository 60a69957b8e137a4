#!/usr/bin/env bash
# Fails when the shared library holds any code of the test library: none of the symbols that the
# test library defines, and none of the test doubles' names, may appear in the shared library's
# symbol table (local symbols included, demangled).
#   check_no_test_doubles.sh libqkplayer.so libqkplayer_testing.a
set -euo pipefail
lib=$1
testing=$2
shipped=$(nm -C "$lib")
# Without its symbol table (a stripped library) there is nothing to check against.
if ! grep -q 'qk::CurrentDisplayFaults()' <<<"$shipped"; then
  echo "no symbol table in $lib"; exit 1
fi
# The compiler's own helpers (the 32-bit x86 PC thunks) are in every object and do not count.
doubles=$(nm -C --defined-only "$testing" | awk '$2 ~ /^[TDBR]$/ { $1 = ""; $2 = ""; print substr($0, 3) }' |
  grep -v '^__x86\.get_pc_thunk\.' | sort -u)
if [ -z "$doubles" ]; then
  echo "no symbols in $testing"; exit 1
fi
names='FakeSound|VirtualClock|Izv265dFake|FakeHandle|DisplayTestSwitches|SwitchedDisplayFaults|DisplaySwitches|CutX11QueryConnection'
found=$( (grep -F -x -f <(echo "$doubles") <(nm -C --defined-only "$lib" | cut -d' ' -f3-) || true;
          grep -E "$names" <<<"$shipped" || true) | sort -u)
if [ -n "$found" ]; then
  echo "test code in $lib:"; echo "$found"; exit 1
fi
echo "$(wc -l <<<"$doubles") symbols of the test library, none in $lib"
