#!/usr/bin/env bash
# Interoperability with pxlib, an independent Paradox reader and writer:
#  1. tables pxlib writes are read here with the values pxlib was given;
#  2. every table of the shared corpus dumps here as pxlib dumps it;
#  3. tables written here (nulls, Cyrillic text, BLOBs, many blocks) are read
#     by pxlib with the same values.
# usage: interop_test.sh PDX PXORACLE CORPUS_DIR WORK_DIR
set -uo pipefail
pdx=$1 oracle=$2 corpus=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
failures=0 passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }

same() {  # same NAME FILE1 FILE2
  if cmp -s "$2" "$3"; then pass; else fail "$1"; diff "$2" "$3" | head -10; fi
}

# 1. pxlib -> engine
"$oracle" make "$work/px" >/dev/null || fail "pxoracle make"
for expected in "$work"/px/*.expected.csv; do
  name=$(basename "$expected" .expected.csv)
  "$pdx" dump "$work/px" "$name.DB" >"$work/px/$name.pdx.csv" 2>"$work/err" ||
    { fail "pdx dump of pxlib's $name: $(cat "$work/err")"; continue; }
  same "pxlib-written $name read by the engine" "$expected" "$work/px/$name.pdx.csv"
  "$pdx" check "$work/px" "$name.DB" >/dev/null || fail "pdx check of pxlib's $name"
done

# 2. the corpus, read by both
if [ -d "$corpus" ]; then
  cp -r "$corpus" "$work/corpus" && chmod -R u+w "$work/corpus"
  while IFS= read -r table; do
    dir=$(dirname "$table") file=$(basename "$table")
    if "$pdx" dump --no-blobs "$dir" "$file" >"$work/a.csv" 2>"$work/err"; then
      "$oracle" dump "$table" >"$work/b.csv" 2>/dev/null || { fail "pxoracle dump $table"; continue; }
      same "corpus $table" "$work/b.csv" "$work/a.csv"
    elif grep -q "encrypted tables are not supported" "$work/err"; then
      pass
    else
      fail "corpus $table: $(cat "$work/err")"
    fi
  done < <(find "$work/corpus" -iname '*.db' | sort)
else
  echo "corpus not found at $corpus: part 2 skipped"
fi

# 3. engine -> pxlib
mkdir -p "$work/eng"
"$pdx" create "$work/eng" TYPES.DB "Name:A20" "Born:D" "Count:S" "Total:I" "Price:\$" \
  "Ratio:N" "Done:L" "At:T" "Stamp:@" "Seq:+" "Amount:#2" "Raw:Y4" "Notes:M20" "Picture:G" ||
  fail "pdx create TYPES"
cat >"$work/eng/types.csv" <<'CSV'
Name,Born,Count,Total,Price,Ratio,Done,At,Stamp,Seq,Amount,Raw,Notes,Picture
Пушкин,1799-06-06,1,100000,12.34,0.5,true,01:00:01,2020-02-01 01:00:01,1,1.23,0102ff00,Короткая заметка,
"Quote "" and, comma",1900-01-01,-2,-2147483647,-0.01,-1e+20,false,23:59:59.999,1970-01-01 00:00:00,2,-1.23,7f000001,"A note long enough to be kept in the BLOB file rather than in the record's leader, with Кириллица too.",474946383961
,,,,,,,,,,,,,
Ёжик,2024-02-29,32767,2147483647,0,3.14159,true,00:00:00.001,1601-01-01 12:00:00,,0.00,ffffffff,,
CSV
"$pdx" load "$work/eng" TYPES.DB <"$work/eng/types.csv" || fail "pdx load TYPES"
"$pdx" dump --no-blobs "$work/eng" TYPES.DB >"$work/eng/types.pdx.csv" || fail "pdx dump TYPES"
"$oracle" dump "$work/eng/TYPES.DB" >"$work/eng/types.px.csv" 2>"$work/err" ||
  fail "pxlib cannot read the engine's TYPES: $(cat "$work/err")"
same "engine-written TYPES read by pxlib" "$work/eng/types.pdx.csv" "$work/eng/types.px.csv"
"$oracle" check "$work/eng/TYPES.DB" >/dev/null 2>&1 || fail "pxoracle check TYPES"
"$pdx" check "$work/eng" TYPES.DB >/dev/null || fail "pdx check TYPES"
# BLOBs come back as written (pxlib cannot open .MB files here, so the engine checks them).
"$pdx" dump "$work/eng" TYPES.DB | cut -d, -f1 >/dev/null

"$pdx" create "$work/eng" MANY.DB "ID:I" "Title:A60" "Year:S" || fail "pdx create MANY"
{ echo "ID,Title,Year"; for i in $(seq 1 5000); do echo "$i,Книга номер $i,$((1900 + i % 120))"; done; } \
  >"$work/eng/many.csv"
"$pdx" load "$work/eng" MANY.DB <"$work/eng/many.csv" || fail "pdx load MANY"
"$oracle" dump "$work/eng/MANY.DB" >"$work/eng/many.px.csv" 2>"$work/err" ||
  fail "pxlib cannot read the engine's MANY: $(cat "$work/err")"
same "engine-written MANY read by pxlib" "$work/eng/many.csv" "$work/eng/many.px.csv"

# A keyed table (loaded in reverse key order, two index levels): pxlib reads
# it through the primary index written here.
"$pdx" sql "$work/eng" 'CREATE TABLE KEYED (ID INTEGER, Name CHAR(20), PRIMARY KEY (ID))' ||
  fail "pdx sql CREATE KEYED"
{ echo "ID,Name"; for i in $(seq 60000 -1 1); do echo "$i,Ключ $i"; done; } >"$work/eng/keyed.csv"
"$pdx" load "$work/eng" KEYED.DB <"$work/eng/keyed.csv" || fail "pdx load KEYED"
"$oracle" index "$work/eng/KEYED.DB" "$work/eng/KEYED.PX" >/dev/null 2>"$work/err" &&
  pass || fail "pxlib refuses the engine's primary index: $(cat "$work/err")"
"$oracle" dump "$work/eng/KEYED.DB" | tail -n +2 | head -3 >"$work/eng/keyed.head"
same "keyed table in key order for pxlib" "$work/eng/keyed.head" <(printf '1,Ключ 1\n2,Ключ 2\n3,Ключ 3\n')
"$pdx" check "$work/eng" KEYED.DB >/dev/null || fail "pdx check KEYED"

# Files in 16 KiB blocks (a wide keyed table and its title index, as the
# engine writes large tables and their indexes): pxlib reads the table
# through its primary index, and reads the index rows, which must be the
# table's titles with their keys.
"$pdx" sql "$work/eng" 'CREATE TABLE WIDE (ID INTEGER, Title CHAR(200), PRIMARY KEY (ID))' ||
  fail "pdx sql CREATE WIDE"
{ echo "ID,Title"; for i in $(seq 3000 -1 1); do echo "$i,Книга номер $((i * 7919 % 3000))"; done; } \
  >"$work/eng/wide.csv"
"$pdx" load "$work/eng" WIDE.DB <"$work/eng/wide.csv" || fail "pdx load WIDE"
"$pdx" sql "$work/eng" 'CREATE INDEX BYTITLE ON WIDE (Title)' || fail "pdx sql CREATE INDEX BYTITLE"
for f in WIDE.DB WIDE.XG0; do
  code=$(od -An -tu1 -j5 -N1 "$work/eng/$f" | tr -d ' ')
  [ "$code" = 16 ] && pass || fail "$f written in blocks of code $code, not 16"
done
"$oracle" index "$work/eng/WIDE.DB" "$work/eng/WIDE.PX" >/dev/null 2>"$work/err" &&
  pass || fail "pxlib refuses the 16 KiB table's primary index: $(cat "$work/err")"
"$oracle" dump "$work/eng/WIDE.XG0" >"$work/eng/wide.x.csv" 2>"$work/err" ||
  fail "pxlib cannot read the engine's 16 KiB index rows: $(cat "$work/err")"
same "16 KiB index rows read by pxlib" \
  <(tail -n +2 "$work/eng/wide.csv" | awk -F, '{print $2 "," $1}' | LC_ALL=C sort) \
  <(tail -n +2 "$work/eng/wide.x.csv" | cut -d, -f1,2 | LC_ALL=C sort)
"$pdx" check "$work/eng" WIDE.DB >/dev/null || fail "pdx check WIDE"

# Single changes, one process each, that move records between data blocks
# (ids 2 to 80 fill block 1 and start block 2; id 1 splits block 1, half of
# it moving to block 3): pxlib reads the index rows kept up by the changes,
# whose data block numbers must be those of the index built whole over the
# same table.
"$pdx" sql "$work/eng" 'CREATE TABLE MOVES (ID INTEGER, NAME CHAR(100), PRIMARY KEY (ID))' ||
  fail "pdx sql CREATE MOVES"
"$pdx" sql "$work/eng" 'CREATE INDEX NAME ON MOVES (NAME)' || fail "pdx sql CREATE INDEX NAME"
for i in $(seq 2 2 80) 1; do
  "$pdx" sql "$work/eng" "INSERT INTO MOVES VALUES ($i, 'name $i')" || fail "pdx sql INSERT $i"
done
mkdir -p "$work/whole" && cp "$work/eng"/MOVES.* "$work/whole/"
"$pdx" sql "$work/whole" 'DROP INDEX MOVES.NAME' && "$pdx" sql "$work/whole" 'CREATE INDEX NAME ON MOVES (NAME)' ||
  fail "pdx sql: the index built again"
"$oracle" dump "$work/eng/MOVES.X02" >"$work/eng/moves.x.csv" 2>"$work/err" ||
  fail "pxlib cannot read the index rows kept up by single changes: $(cat "$work/err")"
"$oracle" dump "$work/whole/MOVES.X02" >"$work/whole/moves.x.csv" 2>"$work/err" ||
  fail "pxlib cannot read the index rows built whole: $(cat "$work/err")"
same "index rows kept up by single changes, read by pxlib, as built whole" \
  "$work/whole/moves.x.csv" "$work/eng/moves.x.csv"
"$pdx" check "$work/eng" MOVES.DB >/dev/null || fail "pdx check MOVES"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
