#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program on its demo
# catalogue (made in demo/ when missing: sample books, authors and links, the
# description file bookdb.ini and the alias "BooksDB" in demo/pdx.conf).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DBOOKDB_TESTS=OFF -DBOOKDB_BENCH=OFF

demo=$PWD/demo
if [ ! -f "$demo/bookdb.ini" ]; then
  mkdir -p "$demo"
  build/catgen "$demo" --demo
fi
export PDX_CONFIG=$demo/pdx.conf

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to show the window on.  Run it under a virtual display:" >&2
  echo "    xvfb-run -a scripts/run.sh" >&2
  echo "or on a desktop session (DISPLAY set)." >&2
  exit 1
fi
cd "$demo"
exec ../build/bookdb
