#!/usr/bin/env bash
# Checks the include graph against the layers: a file may include only the
# layers below its own, and nothing outside the engine (save the engine's own
# unit tests and fuzz targets, which test its parts one by one) includes an
# internal engine header.  Prints each offending line; fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

bad=0
# offend DESCRIPTION FILES... : grep PATTERN in the files
check() {
  local why=$1 pattern=$2; shift 2
  local hits
  hits=$( (git ls-files -- "$@" | grep -E '\.(cc|h)$' | xargs -r grep -nE "$pattern") || true)
  if [[ -n $hits ]]; then
    echo "$why:"
    echo "$hits"
    bad=1
  fi
}

internal='#include "platform/engine/internal/'
check "internal engine header included outside the engine" "$internal" \
  ':!platform/engine/' ':!tests/engine/' ':!tests/fuzz/'
# Every write to a family's files passes through the pager: the journal's
# writer and its bytes are the pager's and the recovery's alone.
check "the journal included past the pager and the recovery" \
  '#include "platform/engine/internal/journal(_format)?\.h"' \
  ':!platform/engine/internal/journal.cc' ':!platform/engine/internal/journal_recovery.cc' \
  ':!platform/engine/internal/pager.cc' ':!tests/engine/' ':!tests/fuzz/'
# The table is a facade over its parts: they read its records through
# internal/record_source.h and never call back into it.
check "the table included by a part of it" '#include "platform/engine/table.h"' \
  platform/engine/internal
check "the text layer includes only itself" '#include "(platform/(files|engine|db|ui|pgsql)|app|structure|catalogue|tools)/' \
  platform/text
check "the file utilities include only the text layer and the engine" '#include "(platform/(db|ui|pgsql)|app|structure|catalogue|tools)/' \
  platform/files
check "the engine includes no layer above it" '#include "(platform/(files|db|ui|pgsql)|app|structure|catalogue|tools)/' \
  platform/engine
check "the data-access layer includes no window or feature code" '#include "(platform/ui|app|structure|catalogue|tools)/' \
  platform/db
check "the window layer knows no data or feature code" '#include "(platform/(engine|db|files|pgsql)|app|structure|catalogue|tools)/' \
  platform/ui
check "the PostgreSQL access includes only the engine's public face and the text layer" \
  '#include "(platform/(files|db|ui)|app|structure|catalogue|tools)/' platform/pgsql
check "the catalogue features include no window code" '#include "(platform/ui|app|tools)/' \
  structure catalogue
check "the command line's translations know none of the layers" \
  '#include "(platform|app|structure|catalogue|tools)/' translations

if [[ $bad -ne 0 ]]; then
  echo "include check failed"
  exit 1
fi
echo "include graph: ok"
