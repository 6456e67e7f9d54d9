#!/usr/bin/env bash
# Builds the Debian package of a build directory with cpack and has lintian
# check it (and its -dbgsym package): any error or warning fails.
#   scripts/check-package.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack -G DEB"; exit 1; }
shopt -s nullglob
packages=("$work"/*.deb "$work"/*.ddeb)
[ ${#packages[@]} -gt 0 ] || { echo "FAIL: cpack made no package"; exit 1; }
for p in "${packages[@]}"; do
  echo "lintian $(basename "$p")"
  lintian --fail-on error,warning "$p"
done
