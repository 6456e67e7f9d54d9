#!/usr/bin/env bash
# pdx copy of a catalogue's books Paradox -> PostgreSQL against psql's \copy
# of the same rows as CSV, on one server of its own (scripts/with-postgres.sh),
# in alternating rounds.  Not a test: run it by hand on a quiet machine.
#   bench/copy_bench.sh [BOOKS] [ROUNDS]       (default 1000000 books, 3 rounds)
# BUILD_DIR (default build) holds pdx and catgen; BENCH_DIR (default the
# system's temporary directory) is where the catalogue is made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
books=${1:-1000000}
rounds=${2:-3}

if [ -z "${BOOKDB_TEST_PGHOST:-}" ]; then
  exec "$root/scripts/with-postgres.sh" "$0" "$@"
fi

work=$(mktemp -d "${BENCH_DIR:-/tmp}/copy_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/cat"
"$build/catgen" "$work/cat" --books "$books" >/dev/null
"$build/pdx" dump "$work/cat" books > "$work/books.csv"
printf '[Bench]\nTYPE=POSTGRESQL\nHOST=%s\nPORT=%s\nDBNAME=%s\nUSER=%s\nSCHEMA=bench\n' \
  "$PGHOST" "$PGPORT" "$PGDATABASE" "$PGUSER" > "$work/pdx.conf"
export PDX_CONFIG=$work/pdx.conf PGOPTIONS="-c client_min_messages=warning"
psql -qX -c 'CREATE SCHEMA bench; CREATE SCHEMA yard'
# The yardstick's table: the same columns, types, key and indexes, made by
# a first copy and emptied before each round.
"$build/pdx" copy "$work/cat" :Bench books 2>/dev/null
# The same key and indexes, built after the rows as pdx copy builds them.
indexes=$(psql -qAtX -c "SELECT replace(indexdef, ' ON bench.', ' ON yard.') || ';' FROM pg_indexes
                         WHERE schemaname = 'bench' AND tablename = 'books'")

now() { date +%s.%N; }
echo "books: $books, rounds: $rounds, $(wc -c < "$work/books.csv") bytes of CSV"
total_copy=0 total_psql=0
for r in $(seq "$rounds"); do
  t0=$(now)
  "$build/pdx" copy "$work/cat" :Bench books --replace 2>/dev/null
  t1=$(now)
  psql -qX -v ON_ERROR_STOP=1 -c 'BEGIN' -c 'DROP TABLE IF EXISTS yard.books' \
    -c 'CREATE TABLE yard.books (LIKE bench.books INCLUDING DEFAULTS INCLUDING IDENTITY)' \
    -c "\\copy yard.books FROM '$work/books.csv' CSV HEADER" -c "$indexes" -c 'COMMIT'
  t2=$(now)
  c=$(echo "$t1 - $t0" | bc) p=$(echo "$t2 - $t1" | bc)
  total_copy=$(echo "$total_copy + $c" | bc) total_psql=$(echo "$total_psql + $p" | bc)
  printf 'round %d: pdx copy %.2f s, psql \\copy %.2f s, ratio %.2f x\n' "$r" "$c" "$p" \
    "$(echo "$c / $p" | bc -l)"
done
printf 'all rounds: pdx copy %.2f s, psql \\copy %.2f s, ratio %.2f x (goal <= 1.5)\n' \
  "$total_copy" "$total_psql" "$(echo "$total_copy / $total_psql" | bc -l)"
