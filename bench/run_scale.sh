#!/usr/bin/env bash
# Builds scale_bench in a Release build directory of its own and runs it
# over catalogue sizes, one after another; each run's figures go to the
# terminal and to scale-BOOKS.log in the build directory.
#   bench/run_scale.sh [BOOKS...]          (default 250000 1000000 2000000 4000000)
# BUILD_DIR (default build-bench) and SCALE_BENCH_DIR (where the catalogues
# are made; default the system's temporary directory) may be set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(250000 1000000 2000000 4000000)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBOOKDB_BENCH=ON -DBOOKDB_GUI=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target scale_bench catgen >/dev/null
status=0
for books in "${sizes[@]}"; do
  "$build/scale_bench" "$books" 2>&1 | tee "$build/scale-$books.log" || status=1
done
exit $status
