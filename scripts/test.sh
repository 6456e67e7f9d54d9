#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the plain build, lintian
# on its Debian package, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the bounded fuzz runs (clang with libFuzzer).
# The tests that need a PostgreSQL server get one of their own
# (scripts/with-postgres.sh), stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

echo "== include graph and format =="
scripts/check-includes.sh
scripts/check-format.sh

echo "== build and test =="
scripts/build.sh build -DBOOKDB_WERROR=ON
(cd build && ../scripts/with-postgres.sh ctest --output-on-failure -j"$jobs")

echo "== package =="
scripts/check-package.sh build

echo "== sanitizers =="
scripts/build.sh build-asan -DBOOKDB_SANITIZE=ON -DBOOKDB_BENCH=OFF
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ../scripts/with-postgres.sh ctest --output-on-failure -j"$jobs")

echo "== fuzz =="
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DBOOKDB_FUZZ=ON -DBOOKDB_TESTS=OFF \
  -DBOOKDB_BENCH=OFF -DBOOKDB_GUI=OFF
(cd build-fuzz && ctest --output-on-failure)
