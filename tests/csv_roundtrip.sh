#!/usr/bin/env bash
# csv_roundtrip.sh LIBRARY_OP: the CSV round trip as CI checks it.
#
# Makes a small data set with the forms, the book issue and import (text that
# must be quoted or looks like a formula, numbers at the ends of what their
# fields take, ISO dates),
# exports every file, imports the exports into a fresh folder and compares
# the data files byte for byte. Exports carry no passwords: they are put back
# as a last column, which import takes in any order. Issues are exported
# only; their export is compared with what was issued.
set -euo pipefail
export LC_ALL=C

op=$(realpath "${1:?usage: csv_roundtrip.sh LIBRARY_OP}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/from" "$work/to"
cd "$work/from"

fail() {
  echo "csv_roundtrip: $*" >&2
  exit 1
}

# --- a data set: forms first, then import ------------------------------------
printf 'Ann\nann\npw-ann\n20\n3\n101\nn\n' | "$op" registerstu >/dev/null
printf 'Eve\neve\npw-eve\n1\n5-3-1990\nn\n' | "$op" registeremp >/dev/null
printf 'Dune\nHerbert\n978-0441\n3\n9.99\nn\n' | "$op" bookEntry >/dev/null
printf '101\n978-0441\n15-12-2026\n15-01-2027\n' | "$op" bookRelease >/dev/null

printf '%s\r\n' 'name,username,password,age,semester,enrollNo' \
  '"Lee ""Jo"", B",jo,"pw,jo",1,20,2147483647' \
  'Max,max,pw-max,150,1,1' >students.csv
printf '%s\n' 'name,username,password,dob,empId' \
  'Bo,bo,pw-bo,29-02-2000,7' \
  'Cy,cy,pw-cy,1990-03-05,8' \
  '"Al, Jr",al,"pw ""al""",0031-12-0099,2147483647' >employees.csv
printf '%s\n' 'name,author,isbn,quantity,costPerUnit' \
  '"=two, lines","Doe, J","""x""",2147483647,0.1' \
  'Tiny,T,0,0,1e-45' \
  'Huge,H,1,1,3.4028235e+38' \
  'Free,F,2,2,0' >books.csv
for kind in students employees books; do
  "$op" import "$kind" "$kind.csv" >/dev/null || fail "import of $kind.csv failed"
done

# --- export, put the passwords back, import into a fresh folder --------------
printf '%s\n' pw-ann 'pw,jo' pw-max >"$work/students.pw"
printf '%s\n' pw-eve pw-bo pw-cy 'pw "al"' >"$work/employees.pw"
with_passwords() {  # with_passwords PASSWORDS: a password column added to each row of standard input
  awk -v passwords="$1" '
    { sub(/\r$/, "") }
    NR == 1 { print $0 ",password\r"; next }
    { getline password <passwords; gsub(/"/, "\"\"", password); print $0 ",\"" password "\"\r" }'
}
"$op" export students | with_passwords "$work/students.pw" >"$work/to/students.csv"
"$op" export employees | with_passwords "$work/employees.pw" >"$work/to/employees.csv"
"$op" export books >"$work/to/books.csv"

cd "$work/to"
expected=(students 3 employees 4 books 5)
for ((i = 0; i < ${#expected[@]}; i += 2)); do
  kind=${expected[i]} count=${expected[i + 1]}
  said=$("$op" import "$kind" "$kind.csv") || fail "import of the exported $kind failed"
  [[ $said == "$count records imported" ]] || fail "import of the exported $kind said: $said"
done
for file in stu_rec.dat emp_rec.dat book_rec.dat; do
  cmp "$work/from/$file" "$file" || fail "$file differs after the round trip"
done
cmp <("$op" export books) books.csv || fail "a second export of books differs from the first"

issues=$(cd "$work/from" && "$op" export issues)
[[ $issues == $'isbn,enrollNo,doi,dor\r\n978-0441,101,15-12-2026,15-01-2027\r' ]] ||
  fail "the export of issues is not what was issued: $issues"
echo "csv round trip: students, employees and books byte for byte; issues exported"
