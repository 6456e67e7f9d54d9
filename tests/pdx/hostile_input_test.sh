#!/usr/bin/env bash
# The engine shell on damaged tables and hostile input: every command ends
# with a non-zero status and a one-line message naming the file and the
# fault (never a crash: status 128 and above), and the table's file is left
# byte for byte as it was.
# usage: hostile_input_test.sh PDX WORK_DIR
set -uo pipefail
pdx=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect NAME WANT_MESSAGE_PART COMMAND...: fails cleanly, says WANT.
expect() {
  local name=$1 want=$2; shift 2
  "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  if [ "$rc" -eq 0 ] || [ "$rc" -ge 128 ]; then fail "$name: exit status $rc"; fi
  if [ "$(wc -l <"$work/err")" -ne 1 ]; then fail "$name: not one line: $(head -c 300 "$work/err")"; fi
  grep -qF -- "$want" "$work/err" || fail "$name: says \"$(head -c 300 "$work/err")\", not \"$want\""
}

good="$work/good"
mkdir -p "$good"
"$pdx" create "$good" T "Id:+" "Name:A20" "Notes:M10" >/dev/null || fail "create"
printf 'Name,Notes\n' >"$work/head.csv"
for i in $(seq 1 300); do printf 'name %d,note %d\n' "$i" "$i"; done >>"$work/head.csv"
"$pdx" load "$good" T <"$work/head.csv" || fail "load of the good table"

# damage NAME PYTHON-PATCH: a copy of the good table with its .DB patched.
damage() {
  local dir="$work/$1"
  rm -rf "$dir" && cp -r "$good" "$dir"
  python3 - "$dir/T.DB" "$2" <<'PY'
import struct, sys
path, patch = sys.argv[1], sys.argv[2]
b = bytearray(open(path, 'rb').read())
exec(patch)
open(path, 'wb').write(bytes(b))
PY
  echo "$dir"
}

run_damaged() {  # run_damaged NAME PATCH WANT
  local dir before
  dir=$(damage "$1" "$2")
  before=$(sha256sum "$dir"/T.*)
  printf 'Name\nx\n' >"$work/one.csv"
  expect "$1: load" "$dir/T.DB: $3" "$pdx" load "$dir" T <"$work/one.csv"
  expect "$1: dump" "$dir/T.DB: $3" "$pdx" dump "$dir" T
  expect "$1: sql" "$dir/T.DB: $3" "$pdx" sql "$dir" 'ALTER TABLE "T" ADD "X" INTEGER'
  [ "$before" = "$(sha256sum "$dir"/T.*)" ] || fail "$1: the table's files changed"
}

run_damaged empty "b[:] = b''" "file too short for a Paradox header"
run_damaged cut_in_header "del b[0x100:]" "header size beyond the end of the file"
run_damaged cut_to_half "del b[len(b)//2:]" "header counts 7 blocks but the file is shorter"
run_damaged header_scribbled "b[4:0x58] = b'\xc3' * 0x54" "unknown file type 195"
run_damaged record_size_0 "b[0:2] = b'\0\0'" "record size 0 does not fit"
run_damaged field_count_0 "b[0x21:0x23] = b'\0\0'" "impossible field count 0"
run_damaged block_size_code_0 "b[5] = 0" "impossible block size code 0"
# The file ends inside its last block's records: readers refuse the block,
# writers the table.
run_damaged cut_in_last_block \
  "hs, bs, tot = struct.unpack_from('<H', b, 2)[0], b[5] * 1024, struct.unpack_from('<H', b, 0x0C)[0]
del b[hs + (tot - 1) * bs + 6 + 10 * struct.unpack_from('<H', b, 0)[0]:]" \
  "the file ends inside block 7, before the end of its records"

# A FIFO in the table's place: refused at once, not waited on.
fifo="$work/fifo" && mkdir -p "$fifo" && mkfifo "$fifo/T.DB"
expect "fifo: load" "$fifo/T.DB: cannot open: not a regular file" \
  timeout 10 "$pdx" load "$fifo" T </dev/null
expect "fifo: dump" "$fifo/T.DB: cannot open: not a regular file" timeout 10 "$pdx" dump "$fifo" T

# A chain that ends early (first-block pointer 0): an alteration would keep
# nothing of it, a load would write into it.  Both are refused, naming the
# command that repairs the table.
dir=$(damage first_block_0 "b[0x0E:0x10] = b'\0\0'")
before=$(sha256sum "$dir"/T.*)
first_block_0="$dir/T.DB: header names block 7 as the last block, the chain ends at 0 (to repair \
the table, run: pdx repair $dir T.DB)"
expect "first block 0: sql" "$first_block_0" "$pdx" sql "$dir" 'ALTER TABLE "T" ADD "X" INTEGER'
expect "first block 0: load" "$first_block_0" "$pdx" load "$dir" T <"$work/one.csv"
expect "first block 0: check" "1 of 1 tables failed the check" "$pdx" check "$dir" T
[ "$before" = "$(sha256sum "$dir"/T.*)" ] || fail "first block 0: the table's files changed"

# Standard input without an end: the record is bounded.
before=$(sha256sum "$good"/T.*)
expect "endless input" "line 1: CSV record longer than 16777216 bytes" \
  timeout 60 "$pdx" load "$good" T </dev/zero
[ "$before" = "$(sha256sum "$good"/T.*)" ] || fail "endless input: the table's files changed"

echo "hostile input: $failures failures"
[ "$failures" -eq 0 ]
