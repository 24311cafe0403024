#!/usr/bin/env bash
# layers_test.sh SOURCE_DIR: lists every include in src/ that runs upward (from a
# room to a room above it, or between two rooms of one level), as
# "FILE:LINE: ROOM -> ROOM (HEADER)", and exits 1 when there is one. The
# order of the rooms, lowest first; rooms on one line share a level and do
# not include each other. A room the table lacks is an error, so a new room
# gets its place here first.
set -euo pipefail
cd "${1:?usage: layers_test.sh SOURCE_DIR}"

levels=(
  "io"
  "records"
  "journal"
  "index"
  "files"
  "passes"
  "console"
  "fields"
  "rules"
  "folder loans holds texts"
  "listings"
  "forms circulation catalogue"
  "accounts"
  "desk"
  "interchange backup check"
  "reports"
  "cli"
)
declare -A level
for ((i = 0; i < ${#levels[@]}; ++i)); do
  for room in ${levels[i]}; do level[$room]=$i; done
done

status=0
while IFS=: read -r file line text; do
  from=${file#src/}
  from=${from%%/*}
  header=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$text")
  to=${header%%/*}
  [[ "$header" == */* ]] || continue  # a system or local header
  [[ -n "${level[$from]+x}" ]] || { echo "$file: room '$from' has no level in layers.sh"; status=1; continue; }
  [[ -n "${level[$to]+x}" ]] || { echo "$file:$line: room '$to' has no level in layers.sh"; status=1; continue; }
  [[ "$from" == "$to" ]] && continue
  if ((level[$to] >= level[$from])); then
    echo "$file:$line: $from -> $to ($header)"
    status=1
  fi
done < <(grep -rnE '^#include "' src --include='*.h' --include='*.cpp' | sort -t: -k1,1 -k2,2n)
exit $status
