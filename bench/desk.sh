#!/usr/bin/env bash
# desk.sh BUILD_DIR DATA_DIR: the desk session on the data in DATA_DIR (made
# by run.sh), on a scratch copy. Times the session's start (the login, then
# quit) against the start-up listing (`library`), each into a pipe, and a scripted
# stream of BENCH_DESK_STEPS (1,000) check-outs and check-ins (each pair: a
# student selected, a book lent, done, the book taken back) against reading
# the data files once with cat: a step's time is the session's less its
# start, over the check-outs and check-ins, the other lines counted in. Each
# time is the program's own CPU (user and system, the flushes' waits apart),
# the median of BENCH_RUNS runs. The targets (a step well under a
# millisecond, the start at most five times the listing's) are for
# information; figures, not a test.
set -euo pipefail
export LC_ALL=C
build=$(cd "${1:?usage: desk.sh BUILD_DIR DATA_DIR}" && pwd)
data=$(cd "${2:?usage: desk.sh BUILD_DIR DATA_DIR}" && pwd)
runs=${BENCH_RUNS:-7}
steps=${BENCH_DESK_STEPS:-1000}
cycles=$((steps / 2))
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The CPU seconds (user and system) of "$@" alone, its standard input from
# $input and its output into a pipe that cat drains: `times` in the subshell
# counts the one child it has reaped, not the cat beside it.
cpu() {
  local took
  took=$( ("$@" <"$input" >&3 2>/dev/null; times) 3> >(cat >/dev/null) | tail -1)
  awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%.6f\n", t }' <<<"$took"
}
timed() {
  local t=() i
  for ((i = 0; i < runs; i++)); do t+=("$(cpu "$@")"); done
  median "${t[@]}"
}
read_once() { cat "$@" >/dev/null; }  # the files read, and nothing written
field() {  # field FILE RECORD_SIZE OFFSET WIDTH: a field of the last record, as text
  tail -c "$2" "$1" | head -c "$(($3 + $4))" | tail -c "$4" | tr -d '\0'
}

cp "$data"/*.dat "$scratch"/
cd "$scratch"
# Books of their own, one copy each, so that each is on loan only to the
# student it was lent to here when it comes back.
{
  echo "name,author,isbn,quantity,costPerUnit"
  for ((i = 1; i <= cycles; i++)); do printf 'Desk book %d,Bench,DESK%06d,1,1.5\n' "$i" "$i"; done
} >desk-books.csv
"$build/library-op" import books desk-books.csv >/dev/null
students=$(($(stat -c %s stu_rec.dat) / 72))
login=$(field emp_rec.dat 76 20 20)$'\n'$(field emp_rec.dat 76 40 20)$'\n'
printf '%squit\n' "$login" >start.in
{
  printf '%s' "$login"
  for ((i = 1; i <= cycles; i++)); do
    printf '%d\nDESK%06d\n\nDESK%06d\n' $(((i * 7919) % students + 1)) "$i" "$i"
  done
  echo quit
} >steps.in

input=start.in
start=$(timed "$build/library-op" desk)
listing=$(timed "$build/library")
input=steps.in
session=$(timed "$build/library-op" desk)
lent=$("$build/library-op" desk <steps.in | grep -c "Lent: " || true)
[[ $lent -eq $cycles ]] || echo "note: $lent of $cycles books lent in a run after the timed ones" >&2
input=/dev/null
files=$(timed read_once stu_rec.dat book_rec.dat book_stu_map_rec.dat book_return_rec.dat)
step=$(awk -v s="$session" -v a="$start" -v n="$steps" 'BEGIN { printf "%.6f", (s - a) / n }')

printf '%-34s %12s %12s %9s   %s\n' "desk" "CPU (s)" "against (s)" ratio target
printf '%-34s %12.6f %12.6f %9.2f   %s\n' "start (login, quit)" "$start" "$listing" \
  "$(awk -v a="$start" -v b="$listing" 'BEGIN { print a / b }')" \
  "$(awk -v a="$start" -v b="$listing" 'BEGIN { print (a <= 5 * b ? "met" : "NOT MET") }'): <= 5 times the listing"
printf '%-34s %12.6f %12.6f %9.2f   %s\n' "one step, of $steps out and in" "$step" "$files" \
  "$(awk -v a="$step" -v b="$files" 'BEGIN { printf "%.2f", a / b }')" \
  "$(awk -v a="$step" 'BEGIN { print (a < 0.0005 ? "met" : "NOT MET") }'): well under 1 ms"
