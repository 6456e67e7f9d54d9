#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program on its demo catalogue.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DBOOKDB_TESTS=OFF -DBOOKDB_BENCH=OFF

# The demo catalogue lives in demo/ and is made when missing.
demo=$PWD/demo
if [ ! -f "$demo/books.DB" ]; then
  mkdir -p "$demo"
  build/pdx create "$demo" books.DB "ID:+" "Title:A100" "MainAuthor:A50" "Notes:M40"
  build/pdx load "$demo" books.DB <<'CSV'
Title,MainAuthor,Notes
Война и мир,,Роман-эпопея
Мастер и Маргарита,,
Сказки,,Сборник сказок народов мира
CSV
fi
build/pdx info "$demo" books.DB
build/pdx dump "$demo" books.DB
build/pdx check "$demo"
