#!/usr/bin/env bash
# Repaired tables as pxlib, an independent Paradox reader, sees them: each
# damage that loses no record is done to a copy of a table, `pdx repair`
# rebuilds it, and pxlib reads the repaired table record for record as it
# read the sound one (and as `pdx dump` reads it); pxlib accepts the rebuilt
# primary index.
# usage: repair_interop_test.sh PDX PXORACLE CORPUS_DIR WORK_DIR
set -uo pipefail
pdx=$1 oracle=$2 corpus=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
failures=0 passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }

u16() { od -An -tu2 --endian=little -j "$2" -N2 "$1" | tr -d ' '; }
put16() {  # put16 FILE OFFSET VALUE
  printf "$(printf '\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
block() {  # block FILE N: the offset of block N
  echo $(($(u16 "$1" 2) + ($2 - 1) * $(od -An -tu1 -j 5 -N1 "$1" | tr -d ' ') * 1024))
}
next_of() { u16 "$1" "$(block "$1" "$2")"; }

# Each damage: a function of the .DB file.
chain_broken() { put16 "$1" "$(block "$1" "$(u16 "$1" 14)")" 0; }
first_block_lost() { put16 "$1" 14 0; }
wrong_count() { put16 "$1" 6 $(($(u16 "$1" 6) + 7)); }
chain_loops() {
  local b1 b2
  b1=$(u16 "$1" 14) b2=$(next_of "$1" "$b1")
  put16 "$1" "$(block "$1" "$b2")" "$b1"
}
block_unlinked() {
  local b1 b2 b3
  b1=$(u16 "$1" 14) b2=$(next_of "$1" "$b1") b3=$(next_of "$1" "$b2")
  put16 "$1" "$(block "$1" "$b1")" "$b3"
  put16 "$1" $(($(block "$1" "$b3") + 2)) "$b1"
}

# repair_case NAME DIR FILE DAMAGE: DIR holds the sound table FILE.
repair_case() {
  local name=$1 src=$2 file=$3 damage=$4
  local dir="$work/$name.$damage"
  mkdir -p "$dir" && cp "$src"/"${file%.*}".* "$dir"/ && chmod u+w "$dir"/*
  "$oracle" dump "$dir/$file" >"$dir.before.csv" 2>/dev/null || { fail "$name: pxlib cannot read the sound table"; return; }
  "$damage" "$dir/$file"
  if ! "$pdx" repair "$dir" "$file" >"$dir.report" 2>"$dir.err"; then
    fail "$name $damage: pdx repair: $(cat "$dir.err")"
    return
  fi
  "$pdx" check "$dir" "$file" >/dev/null || fail "$name $damage: pdx check after the repair"
  "$oracle" dump "$dir/$file" >"$dir.after.csv" 2>"$dir.err" ||
    { fail "$name $damage: pxlib cannot read the repaired table: $(cat "$dir.err")"; return; }
  if cmp -s "$dir.before.csv" "$dir.after.csv"; then pass; else
    fail "$name $damage: pxlib reads the repaired table differently"
    diff "$dir.before.csv" "$dir.after.csv" | head -5
  fi
  "$pdx" dump --no-blobs "$dir" "$file" >"$dir.pdx.csv" 2>/dev/null
  if cmp -s "$dir.after.csv" "$dir.pdx.csv"; then pass; else fail "$name $damage: pdx and pxlib disagree"; fi
  local px
  px=$(find "$dir" -maxdepth 1 -iname "${file%.*}.px" | head -1)
  if [ -n "$px" ]; then
    "$oracle" index "$dir/$file" "$px" >/dev/null 2>"$dir.err" && pass ||
      fail "$name $damage: pxlib refuses the rebuilt primary index: $(cat "$dir.err")"
  fi
}

# Tables written here: keyed (loaded in reverse key order) and unkeyed.
mkdir -p "$work/eng"
"$pdx" sql "$work/eng" 'CREATE TABLE KEYED (ID INTEGER, Name CHAR(20), Notes BLOB(10,1), PRIMARY KEY (ID))' ||
  fail "pdx sql CREATE KEYED"
{ echo "ID,Name,Notes"; for i in $(seq 3000 -1 1); do echo "$i,Ключ $i,заметка $i"; done; } >"$work/eng/keyed.csv"
"$pdx" load "$work/eng" KEYED.DB <"$work/eng/keyed.csv" || fail "pdx load KEYED"
"$pdx" sql "$work/eng" 'CREATE INDEX ByName ON KEYED (Name)' || fail "pdx sql CREATE INDEX"
"$pdx" create "$work/eng" MANY.DB "ID:I" "Title:A60" || fail "pdx create MANY"
{ echo "ID,Title"; for i in $(seq 1 3000); do echo "$i,Книга номер $i"; done; } >"$work/eng/many.csv"
"$pdx" load "$work/eng" MANY.DB <"$work/eng/many.csv" || fail "pdx load MANY"

for damage in chain_broken first_block_lost wrong_count chain_loops block_unlinked; do
  repair_case keyed "$work/eng" KEYED.DB "$damage"
  repair_case many "$work/eng" MANY.DB "$damage"
  if [ -d "$corpus" ]; then
    repair_case customer "$corpus/leonhad-paradoxdriver/db" CUSTOMER.DB "$damage"
    repair_case zakazky "$corpus/ParadoxReader-net" zakazky.db "$damage"
    repair_case county "$corpus/leonhad-paradoxdriver/geog" County.DB "$damage"
  fi
done

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
