#!/usr/bin/env bash
# The library's dynamic exports are exactly the functions that the public headers declare with
# QK_EXPORT, no more and no fewer: the player's 54 QK_ functions and the decoder's 18 Qk and
# BC_Qk functions. The headers are the one list of the interface.
#   check_exports.sh libqkplayer.so <folder of the public headers>
set -euo pipefail
lib=$1
include=$2
player_count=54
decoder_count=18

# Every QK_EXPORT declaration, comments and preprocessor lines left out.
declared=$(cat "$include"/*.h | sed -e 's://.*$::' -e '/^[[:space:]]*#/d' |
  perl -0777 -ne 'print "$1\n" while /\bQK_EXPORT\b[^;(]*?\b(\w+)\s*\(/g' | sort)
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)

status=0
difference=$(diff <(echo "$exported") <(echo "$declared") || true)
if [ -n "$difference" ]; then
  echo "exports differ from the public headers' declarations (< exported only, > declared only):"
  echo "$difference"
  status=1
fi
players=$(grep -c '^QK_' <<<"$declared" || true)
decoders=$(grep -c -E '^(Qk|BC_Qk)' <<<"$declared" || true)
others=$(grep -v -E '^(QK_|Qk|BC_Qk)' <<<"$declared" || true)
if [ "$players" -ne $player_count ] || [ "$decoders" -ne $decoder_count ] || [ -n "$others" ]; then
  echo "the headers declare $players player and $decoders decoder functions" \
    "(expected $player_count and $decoder_count)${others:+, and others: $others}"
  status=1
fi
[ $status -eq 0 ] && echo "exports: the $players player and $decoders decoder functions the headers declare"
exit $status
