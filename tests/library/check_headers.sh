#!/usr/bin/env bash
# The public headers as hosts include them (<qkplayer/...> under the given include folder):
# each compiles alone as C99 without a warning, and defines no macro and no type outside the
# names the library owns, so that none clashes with a host's own.
#   check_headers.sh <C compiler> <include folder> [compiler flags...]
set -euo pipefail
cc=$1
include=$2
shift 2
# Prefixes of the library's names, and the records, code sets and callback types of the
# interfaces (decoder, display, player) that carry no prefix.
owned='^(QK|Qk|BC_Qk|Codec)|^(PacketType|PacketSubtype|RecordStatusFlags|FrameKind|ReadMode|DecoderType|DrawSurface|StreamFrameInfo|StreamVideoCode|StreamAudioCode|StreamMediaKind|PlayerMessage|DecodeFrameInfo|DecodeFrameKind|DecodeCallBack|DrawCallBack|MSGCallBack|AVDataCallBack)$'

# Macros that the C library headers the public headers rely on define by themselves.
base_macros=$(printf '#include <stddef.h>\n#include <stdint.h>\n' |
  "$cc" "$@" -std=c99 -dM -E -x c - | awk '{print $2}' | sed 's/(.*//' | sort -u)

status=0
headers=("$include"/qkplayer/*.h)
[ -e "${headers[0]}" ] || { echo "no headers in $include/qkplayer"; exit 1; }
for header in "${headers[@]}"; do
  name=qkplayer/$(basename "$header")
  # (A declaration of its own keeps a unit of macros only from being empty.)
  unit=$(printf "#include <%s>\ntypedef int unit_is_not_empty;\n" "$name")
  if ! echo "$unit" | "$cc" "$@" -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$include" -x c -; then
    echo "$name does not compile alone as C99"; status=1; continue
  fi
  macros=$(echo "$unit" | "$cc" "$@" -std=c99 -dM -E -I"$include" -x c - | awk '{print $2}' | sed 's/(.*//' | sort -u)
  # The text that came from the public headers, with the bodies of records and code sets removed.
  types=$(echo "$unit" | "$cc" "$@" -std=c99 -E -I"$include" -x c - | perl -0777 -ne '
    my ($ours, $text) = (0, "");
    for (split /\n/) {
      if (/^# \d+ "([^"]*)"/) { $ours = index($1, "'"$include"'/qkplayer/") == 0; next }
      $text .= "$_\n" if $ours;
    }
    1 while $text =~ s/\{[^{}]*\}/ /g;
    my %names;
    $names{$1} = 1 while $text =~ /\b(?:struct|enum|union)\s+(\w+)/g;
    $names{$1} = 1 while $text =~ /\btypedef\b[^;(]*?(\w+)\s*;/g;
    $names{$1} = 1 while $text =~ /\btypedef\b[^;]*?\(\s*\*\s*(\w+)\s*\)/g;
    print "$_\n" for sort keys %names;')
  for macro in $(comm -13 <(echo "$base_macros") <(echo "$macros")); do
    [[ $macro =~ $owned ]] || { echo "$name defines macro $macro"; status=1; }
  done
  for type in $types; do
    [[ $type =~ $owned ]] || { echo "$name defines type $type"; status=1; }
  done
done
[ $status -eq 0 ] && echo "${#headers[@]} public headers compile alone and define only the library's names"
exit $status
