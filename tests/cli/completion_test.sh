#!/usr/bin/env bash
# The bash completion of pdx and bookdb, run as bash runs it: each case is a
# command line typed up to the cursor and the words offered there, on a
# catalogue made by catgen with its alias in the configuration file.
# usage: completion_test.sh COMPLETION_FILE PDX CATGEN WORKDIR
set -uo pipefail
completion=$1 pdx=$2 catgen=$3 work=$4
rm -rf "$work" && mkdir -p "$work/bin" || exit 1
ln -s "$pdx" "$work/bin/pdx"
export PATH="$work/bin:$PATH" PDX_CONFIG="$work/cat/pdx.conf"
"$catgen" "$work/cat" --demo >/dev/null || { echo "catgen failed"; exit 1; }
: >"$work/cat/__rs_books.DB"  # a restructure's file: no table to offer
mkdir "$work/cat/sub"
# shellcheck source=/dev/null
source "$completion"

failed=0
# expect FUNCTION LINE WORDS...: the replies to LINE, sorted, are WORDS.
expect() {
    local fn=$1 line=$2
    shift 2
    COMP_LINE=$line COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"${line//:/ : }"
    [[ $line == *" " || $line == *: ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$fn"
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    [[ $# -eq 0 ]] && want=""
    [[ ${#COMPREPLY[@]} -eq 0 ]] && got=""
    if [[ $got != "$want" ]]; then
        echo "FAIL: [$line] gave [$got], expected [$want]"
        failed=1
    fi
}

cd "$work" || exit 1
expect _pdx "pdx " info dump load check repair create sql alias --help --version
expect _pdx "pdx re" repair
expect _pdx "pdx dump --" --help --no-blobs
expect _pdx "pdx load --" --help --keep-going
expect _pdx "pdx repair cat --" --help --dry-run
expect _pdx "pdx info cat/s" cat/sub
expect _pdx "pdx info cat " CR_AUTHORS.DB authors.DB books.DB
expect _pdx "pdx dump --no-blobs cat b" books.DB
expect _pdx "pdx info :Bo" BooksDB
expect _pdx "pdx info :booksdb a" authors.DB
expect _pdx "pdx info :Nowhere " 
expect _pdx "pdx sql cat " 
expect _pdx "pdx alias " list show add remove
expect _pdx "pdx alias remove B" BooksDB
expect _bookdb "bookdb " check fill --help --version
expect _bookdb "bookdb check --" --plan --json --description --alias --help
expect _bookdb "bookdb check --alias " BooksDB
expect _bookdb "bookdb fill --" --help
exit $failed
