#!/usr/bin/env bash
# Times one book issue and one book return at full size, on the disk, with
# two builds of library-op: the one before a change and the one after, run
# alternately on copies of the same generated folder. Both must leave the
# same files.
#
#   bench/before-after.sh BEFORE_LIBRARY_OP AFTER_LIBRARY_OP DATA_DIR [RUNS]
#
# DATA_DIR holds the data files (bench-generate makes them); its copies are
# made beside it, so the timing is on the disk that holds it.
set -euo pipefail
before=$(realpath "$1") after=$(realpath "$2") data=$(realpath "$3") runs=${4:-9}
work=$(mktemp -d "$data.before-after.XXXXXX")
trap 'rm -rf "$work"' EXIT
for side in before after; do
  mkdir "$work/$side"
  cp "$data"/{stu_rec,book_rec,book_stu_map_rec,book_return_rec}.dat "$work/$side"/
done
# The last student and the last book's ISBN, so that both lookups read
# their files to the end; each round issues the book and returns it.
last_enroll=$(od -An -t d4 -j $(($(stat -c %s "$data/stu_rec.dat") - 4)) "$data/stu_rec.dat" | tr -d ' ')
last_isbn=$(tail -c 68 "$data/book_rec.dat" | head -c 60 | tail -c 20 | tr -d '\0')
issue=$last_enroll$'\n'$last_isbn$'\n01-02-2026\n15-02-2026\n'
give=$last_enroll$'\n'$last_isbn$'\n01-03-2026\n'
seconds() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}
run() { (cd "$work/$1" && seconds "${!1}" "$2" <<<"$3"); }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bi=() ai=() br=() ar=()
for ((i = 0; i < runs; i++)); do
  bi+=("$(run before bookRelease "$issue")") ai+=("$(run after bookRelease "$issue")")
  br+=("$(run before bookReturn "$give")") ar+=("$(run after bookReturn "$give")")
done
for file in book_rec.dat book_stu_map_rec.dat book_return_rec.dat; do
  cmp -s "$work/before/$file" "$work/after/$file" || { echo "FAIL: $file differs" >&2; exit 1; }
done
report() {
  local b a
  b=$(median "${@:2:runs}") a=$(median "${@:runs+2}")
  awk -v n="$1" -v b="$b" -v a="$a" 'BEGIN { printf "%-12s before %.4f s  after %.4f s  ratio %.2f\n", n, b, a, a / b }'
}
echo "median of $runs alternating runs each, on $(df --output=source "$data" | tail -1)"
report bookRelease "${bi[@]}" "${ai[@]}"
report bookReturn "${br[@]}" "${ar[@]}"
