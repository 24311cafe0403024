#!/usr/bin/env bash
# sqlite.sh BUILD_DIR: every operation side by side with SQLite 3 at several
# sizes.
#
# For each size it generates the data files (bench-generate, kept and reused
# while the generator stays the same), exports them as CSV and loads them
# into one SQLite table per file: primary keys on the enrolment number, the
# ISBN and the employee id, indexes on the loans' and returns' enrolment
# number and ISBN, WAL, and synchronous=FULL on every connection that
# writes, so that both flush each change. Then it times each operation
# against its query through the sqlite3 program, one run of each in turn,
# pinned to the same cores, and measures the peak memory of each
# (bench-rss). The writes (a return, a renewal, a book issue) are made on a
# scratch copy of both. backup is timed against cp -r and a sync of the
# copy, and SQLite's own .backup beside it; check and showDue also against
# cat of the files each reads. Ends with one table a size: seconds
# (medians), the ratio, and peak memory in MiB.
#
# Environment:
#   BENCH_SIZES     the sizes, of school 100k 1m 10m (default: all four)
#   BENCH_RUNS      timed runs of each (5)
#   BENCH_ROWS      only the operations whose names this extended regular
#                   expression matches (say, 'check|showDue|backup')
#   BENCH_CPUS      the cores both are pinned to (taskset -c; default 0,1)
#   BENCH_DATA_ROOT where the data of the sizes but 10m go ($TMPDIR)
#   BENCH_10M_DIR   where the 10m data go (/var/tmp/bench10m, some 3 GB of
#                   data files and 4 GB of SQLite's; as much again for the
#                   scratch copies in $TMPDIR while the size is timed)
set -euo pipefail
export LC_ALL=C

build=$(cd "${1:?usage: sqlite.sh BUILD_DIR}" && pwd)
for program in library library-op bench-generate bench-rss; do
  [[ -x $build/$program ]] || { echo "sqlite.sh: $build/$program is missing; build with -DBUILD_BENCH=ON" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "sqlite.sh: the sqlite3 program is missing (apt-get install sqlite3)" >&2; exit 1; }
sizes=${BENCH_SIZES:-school 100k 1m 10m}
runs=${BENCH_RUNS:-5}
cpus=${BENCH_CPUS:-0,1}
root=${BENCH_DATA_ROOT:-${TMPDIR:-/tmp}}
enroll=1234
scratch=$(mktemp -d "${TMPDIR:-/tmp}/library-sqlite-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# Everything this script runs inherits the cores.
taskset -cp "$cpus" $$ >/dev/null

counts() {  # counts SIZE: the generator's options
  case $1 in
    school) echo "--students 500 --books 5000 --employees 50 --issues 20000 --returns 10000 --enroll 123" ;;
    100k) echo "--students 100000 --books 100000 --employees 10000 --issues 200000 --returns 100000" ;;
    1m) echo "--students 1000000 --books 1000000 --employees 100000 --issues 2000000 --returns 1000000" ;;
    10m) echo "--students 10000000 --books 10000000 --employees 100000 --issues 20000000 --returns 10000000" ;;
    *) echo "sqlite.sh: no size $1 (school, 100k, 1m, 10m)" >&2; exit 1 ;;
  esac
}

# The tables as the files are; dates as ISO text, so that they order.
schema='
PRAGMA journal_mode=WAL;
CREATE TABLE students(enrollNo INTEGER PRIMARY KEY, name TEXT, username TEXT, age INTEGER, semester INTEGER);
CREATE TABLE employees(empId INTEGER PRIMARY KEY, name TEXT, username TEXT, dob TEXT);
CREATE TABLE books(isbn TEXT PRIMARY KEY, name TEXT, author TEXT, quantity INTEGER, costPerUnit REAL) WITHOUT ROWID;
CREATE TABLE issues(isbn TEXT, enrollNo INTEGER, doi TEXT, dor TEXT);
CREATE TABLE returns(isbn TEXT, enrollNo INTEGER, doi TEXT, dor TEXT);
CREATE TABLE renewals(issueNo INTEGER, isbn TEXT, enrollNo INTEGER, doi TEXT, renewedOn TEXT, dueBefore TEXT,
                      dueAfter TEXT);'
iso() { echo "substr($1, 7) || '-' || substr($1, 4, 2) || '-' || substr($1, 1, 2)"; }

load() {  # load DIR: DIR.sqlite from the data files in DIR
  local dir=$1 kind
  rm -f "$dir.sqlite"*
  for kind in students employees books issues returns; do "$build/library-op" -C "$dir" export "$kind" >"$scratch/$kind.csv"; done
  sqlite3 -batch "$dir.sqlite" >/dev/null <<EOF
$schema
CREATE TEMP TABLE loans_csv(isbn TEXT, enrollNo INTEGER, doi TEXT, dor TEXT);
CREATE TEMP TABLE returns_csv(isbn TEXT, enrollNo INTEGER, doi TEXT, dor TEXT);
CREATE TEMP TABLE employees_csv(name TEXT, username TEXT, dob TEXT, empId INTEGER);
CREATE TEMP TABLE students_csv(name TEXT, username TEXT, age INTEGER, semester INTEGER, enrollNo INTEGER);
CREATE TEMP TABLE books_csv(name TEXT, author TEXT, isbn TEXT, quantity INTEGER, costPerUnit REAL);
.import --csv --skip 1 $scratch/students.csv students_csv
.import --csv --skip 1 $scratch/employees.csv employees_csv
.import --csv --skip 1 $scratch/books.csv books_csv
.import --csv --skip 1 $scratch/issues.csv loans_csv
.import --csv --skip 1 $scratch/returns.csv returns_csv
INSERT OR IGNORE INTO students SELECT enrollNo, name, username, age, semester FROM students_csv;
INSERT OR IGNORE INTO employees SELECT empId, name, username, $(iso dob) FROM employees_csv;
INSERT OR IGNORE INTO books SELECT isbn, name, author, quantity, costPerUnit FROM books_csv;
INSERT INTO issues SELECT isbn, enrollNo, $(iso doi), $(iso dor) FROM loans_csv;
INSERT INTO returns SELECT isbn, enrollNo, $(iso doi), $(iso dor) FROM returns_csv;
CREATE INDEX issues_enrollNo ON issues(enrollNo);
CREATE INDEX issues_isbn ON issues(isbn);
CREATE INDEX returns_enrollNo ON returns(enrollNo);
CREATE INDEX returns_isbn ON returns(isbn);
PRAGMA wal_checkpoint(TRUNCATE);
EOF
  rm -f "$scratch"/*.csv
}

# The database of the files in DIR is DIR.sqlite, beside it, so that the
# folder that cp -r copies holds the library's files alone.
prepare() {  # prepare SIZE DIR: the data files and the database, made once
  local size=$1 dir=$2 stamp
  stamp="$(cksum <"$build/bench-generate") $(counts "$size")"
  [[ $(cat "$dir/.generated" 2>/dev/null) == "$stamp" ]] && return
  echo "generating and loading $size in $dir" >&2
  mkdir -p "$dir" && rm -f "$dir/.generated"
  # shellcheck disable=SC2046
  (cd "$dir" && "$build/bench-generate" $(counts "$size") >/dev/null)
  load "$dir"
  echo "$stamp" >"$dir/.generated"
}

seconds() {  # wall time of one run, output discarded
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Peak memory in KiB: of the largest of the processes, through a shell, since
# check ends with status 1 on the problems it finds.
peak() { "$build/bench-rss" bash -c '"$@"; exit 0' bash "$@" 2>/dev/null || echo 0; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

wanted() { [[ -z ${BENCH_ROWS:-} ]] || grep -Eq "$BENCH_ROWS" <<<"$1"; }
# One row: ours and SQLite's, alternated; then the peak memory of each.
row() {  # row NAME -- OURS... -- SQLITE...
  local name=$1 ours=() theirs=() a=() b=() i
  wanted "$name" || return 0
  shift 2
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  for ((i = 0; i < runs; i++)); do
    a+=("$(seconds "${ours[@]}")")
    b+=("$(seconds "${theirs[@]}")")
  done
  local us them
  us=$(median "${a[@]}") them=$(median "${b[@]}")
  printf '| %s | %.4f | %.4f | %s | %s | %s |\n' "$name" "$us" "$them" \
    "$(awk -v a="$us" -v b="$them" 'BEGIN { printf "%.2f", a / b }')" \
    "$(mib "$(peak "${ours[@]}")")" "$(mib "$(peak "${theirs[@]}")")"
}

listing() { (cd "$dir" && "$build/library"); }
catIn() { (cd "$dir" && cat "$@"); }
op() { "$build/library-op" -C "$dir" "$@"; }
sql() { sqlite3 -batch "$dir.sqlite" "$1"; }
# The writes, on the scratch copies: each run another write of the same kind.
op_w() { "$build/library-op" -C "$scratch/data" "$@"; }
sql_w() { sqlite3 -batch "$scratch/data.sqlite" "PRAGMA synchronous=FULL; $1"; }
# Each return the next of the student's open loans (their ISBNs in
# $scratch/loans, the next one's line in $scratch/returned), after the one
# renewed.
giveBack() {
  local next
  next=$(($(cat "$scratch/returned") + 1)) && echo "$next" >"$scratch/returned"
  op_w bookReturn <<<"$enroll"$'\n'"$(sed -n "${next}p" "$scratch/loans")"$'\n01-01-2026'
}
lend() { op_w bookRelease <<<"$last"$'\n'"$lent"$'\n01-02-2026\n15-02-2026'; }
backupOurs() { rm -rf "$scratch/backup" && op backup "$scratch/backup"; }
copyFolder() { rm -rf "$scratch/copied" && cp -r "$dir" "$scratch/copied" && sync -f "$scratch/copied"; }
backupTheirs() { rm -f "$scratch/copy.sqlite" && sql ".backup $scratch/copy.sqlite" && sync -f "$scratch/copy.sqlite"; }
export -f listing catIn op sql op_w sql_w giveBack lend backupOurs copyFolder backupTheirs
export build scratch enroll

for size in $sizes; do
  case $size in
    10m) dir=${BENCH_10M_DIR:-/var/tmp/bench10m} ;;
    *) dir=$root/library-sqlite-$size ;;
  esac
  prepare "$size" "$dir"
  # The key indexes, as the first writer or check leaves them: check builds
  # what is missing once the folder has its writers' lock.
  [[ -e $dir/library.lock ]] || : >"$dir/library.lock"
  op check >/dev/null 2>&1 || true
  [[ $size == school ]] && enroll=123
  [[ $size != school ]] && enroll=1234
  # The loan returned and renewed: the student's first open loan; the book
  # lent: the first with copies to spare, to the last student.
  op showLoans "$enroll" | awk -F ' \t ' 'NR > 2 && NF > 1 { print $1 }' >"$scratch/loans"
  echo 1 >"$scratch/returned"
  isbn=$(head -n 1 "$scratch/loans")
  (($(wc -l <"$scratch/loans") > runs + 1)) || { echo "sqlite.sh: $enroll has too few open loans" >&2; exit 1; }
  last=$(sql "SELECT max(enrollNo) FROM students")
  lent=$(sql "SELECT isbn FROM books WHERE quantity > 1000 LIMIT 1")
  [[ -n $lent ]] || lent=$(sql "SELECT isbn FROM books ORDER BY quantity DESC LIMIT 1")
  export dir isbn last lent enroll
  rm -rf "$scratch/data" && cp -r "$dir" "$scratch/data" && cp "$dir.sqlite" "$scratch/data.sqlite"
  open_loans="SELECT i.isbn FROM (SELECT isbn, count(*) n FROM issues WHERE enrollNo = $enroll GROUP BY isbn) i
    LEFT JOIN (SELECT isbn, count(*) n FROM returns WHERE enrollNo = $enroll GROUP BY isbn) r USING (isbn)
    WHERE i.n > coalesce(r.n, 0)"
  echo
  echo "## $size: $(counts "$size"), $runs runs each, pinned to $cpus"
  echo
  echo "| operation / against | library s | SQLite s (or as named) | ratio | library MiB | SQLite MiB (or as named) |"
  echo "|---|---|---|---|---|---|"
  row "start-up listing" -- listing -- \
    sqlite3 -batch "$dir.sqlite" "SELECT * FROM students; SELECT * FROM books; SELECT * FROM employees"
  row "showIssuedBooks (point)" -- op showIssuedBooks "$enroll" -- sql "SELECT * FROM issues WHERE enrollNo = $enroll"
  row "showLoans (point)" -- op showLoans "$enroll" -- sql "$open_loans"
  row "showHistory (point)" -- op showHistory "$enroll" -- sql "SELECT * FROM issues WHERE enrollNo = $enroll;
    SELECT * FROM returns WHERE enrollNo = $enroll; SELECT * FROM renewals WHERE enrollNo = $enroll"
  row "showBorrowers (point)" -- op showBorrowers "$isbn" -- sql "SELECT s.enrollNo, s.name FROM issues i
    JOIN students s USING (enrollNo) WHERE i.isbn = '$isbn'; SELECT enrollNo FROM returns WHERE isbn = '$isbn'"
  row "renew (point, a write)" -- op_w renew "$enroll" "$isbn" 01-03-2026 -- sql_w "BEGIN;
    INSERT INTO renewals SELECT rowid, isbn, enrollNo, doi, '2026-01-01', dor, '2026-03-01' FROM issues
    WHERE enrollNo = $enroll AND isbn = '$isbn' ORDER BY rowid DESC LIMIT 1; COMMIT"
  row "bookReturn (point, a write)" -- giveBack -- sql_w "BEGIN; SELECT rowid FROM issues WHERE enrollNo = $enroll
    AND isbn = '$isbn'; INSERT INTO returns VALUES ('$isbn', $enroll, '2026-01-01', '2026-01-01'); COMMIT"
  # Each timed run and the one measured returned a loan.
  left=$(op_w showLoans "$enroll" | awk -F ' \t ' 'NR > 2 && NF > 1' | wc -l)
  if wanted "bookReturn (point, a write)" && (( left != $(wc -l <"$scratch/loans") - runs - 1 )); then
    echo "sqlite.sh: the returns were not made" >&2
    exit 1
  fi
  if wanted "renew (point, a write)" && ! op_w showHistory "$enroll" | grep -q 'renewal'; then
    echo "sqlite.sh: the renewal was not made" >&2
    exit 1
  fi
  row "bookRelease with its book listing (a write)" -- lend -- sql_w "BEGIN;
    SELECT * FROM students WHERE enrollNo = $last; SELECT * FROM books WHERE isbn = '$lent';
    UPDATE books SET quantity = quantity - 1 WHERE isbn = '$lent';
    INSERT INTO issues VALUES ('$lent', $last, '2026-02-01', '2026-02-15'); COMMIT"
  row "the book listing alone (showallbooks)" -- op showallbooks -- sql "SELECT * FROM books"
  row "check / PRAGMA integrity_check" -- op check -- sql "PRAGMA integrity_check"
  # Against reading the files each reads (check: the returns twice).
  row "check / cat of its files" -- op check -- catIn stu_rec.dat emp_rec.dat book_rec.dat book_return_rec.dat \
    book_stu_map_rec.dat book_return_rec.dat
  row "showDue / cat of its files" -- op showDue -- catIn book_stu_map_rec.dat book_return_rec.dat stu_rec.dat book_rec.dat
  row "showDue" -- op showDue -- sql "SELECT i.isbn, i.enrollNo, s.name, b.name FROM issues i
    JOIN students s USING (enrollNo) JOIN books b USING (isbn) WHERE i.dor BETWEEN date('now') AND date('now', '+7 days')"
  row "backup / SQLite .backup and a sync" -- backupOurs -- backupTheirs
  row "backup / cp -r and a sync" -- backupOurs -- copyFolder
  echo
  echo "files: $(cat "$dir"/*.dat | wc -c) bytes; SQLite's: $(cat "$dir.sqlite"* | wc -c) bytes"
  rm -rf "$scratch/data" "$scratch/data.sqlite"* "$scratch/backup" "$scratch/copied" "$scratch/copy.sqlite"
done
