#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what .clang-format makes of
# it, naming the files; `clang-format -i FILE...` mends them.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cc' '*.h')
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/check-format.$$; then
  grep -oE '^[^:]+\.(cc|h):' /tmp/check-format.$$ | sort -u | sed 's/:$//; s/^/not formatted: /'
  rm -f /tmp/check-format.$$
  echo "format check failed: run clang-format -i on the files above"
  exit 1
fi
rm -f /tmp/check-format.$$
echo "format: ok"
