#!/usr/bin/env bash
# Fails when the library exports a symbol other than the QK_, Qk and BC_Qk functions, or when its
# QK_ functions are not exactly those named in the list file (one name a line).
set -euo pipefail
lib=$1
list=$2
exports=$(nm -D --defined-only "$lib" | awk '{print $3}')
bad=$(grep -v -E '^(QK_|Qk|BC_Qk)' <<<"$exports" || true)
if [ -n "$bad" ]; then
  echo "unexpected exports:"; echo "$bad"; exit 1
fi
player_diff=$(diff <(grep -E '^QK_' <<<"$exports" | sort) <(sort "$list") || true)
if [ -n "$player_diff" ]; then
  echo "player exports differ from $list (< exported only, > listed only):"; echo "$player_diff"; exit 1
fi
echo "exports: $(wc -l <<<"$exports") interface functions, $(wc -l <"$list") of the player"
