#!/usr/bin/env bash
# Builds the Debian package with cpack, installs it with dpkg -i, runs the
# installed bookdb and pdx from PATH on a demo catalogue, and removes the
# package again.  Skipped (exit 77) when not root, when dpkg is missing, or
# when a bookdb package is installed already (it is not ours to remove).
#   deb_test.sh BUILD_DIR CATGEN
set -euo pipefail
build=$1 catgen=$2

[ "$(id -u)" -eq 0 ] || { echo "skipped: dpkg -i needs root"; exit 77; }
for tool in dpkg dpkg-deb dpkg-shlibdeps cpack; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
if dpkg -s bookdb >/dev/null 2>&1; then
  echo "skipped: a bookdb package is installed already"
  exit 77
fi

work=$(mktemp -d)
installed=0
cleanup() {
  [ "$installed" -eq 1 ] && dpkg -r bookdb >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$work"/pkg/bookdb_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6core6 libqt6widgets6 libc6 libstdc++6 qt6-qpa-plugins; do
  [[ "$depends" == *"$lib"* ]] || fail "the package does not depend on $lib"
done
dpkg-deb -c "$deb" >"$work/contents"
for path in ./usr/bin/bookdb ./usr/bin/pdx ./usr/share/man/man1/bookdb.1.gz \
            ./usr/share/man/man1/pdx.1.gz ./usr/share/man/man5/bookdb.ini.5.gz \
            ./usr/share/doc/bookdb/copyright ./usr/share/doc/bookdb/changelog.Debian.gz \
            ./usr/share/bash-completion/completions/pdx ./usr/share/bash-completion/completions/bookdb \
            ./usr/share/applications/bookdb.desktop \
            ./usr/share/icons/hicolor/scalable/apps/bookdb.svg; do
  grep -q " $path\$" "$work/contents" || fail "$path is not in the package"
done

dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
installed=1
[ "$(command -v bookdb)" = /usr/bin/bookdb ] || fail "bookdb is not /usr/bin/bookdb on PATH"
[ "$(command -v pdx)" = /usr/bin/pdx ] || fail "pdx is not /usr/bin/pdx on PATH"

mkdir "$work/catalogue"
"$catgen" "$work/catalogue" --demo
cd "$work/catalogue"
export PDX_CONFIG=$work/catalogue/pdx.conf
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
status=0
bookdb check --plan >"$work/plan.txt" 2>"$work/plan.err" || status=$?
[ "$status" -eq 0 ] || { cat "$work/plan.err"; fail "bookdb check --plan: exit status $status"; }
grep -q "^Nothing to change.$" "$work/plan.txt" || fail "bookdb check --plan: $(cat "$work/plan.txt")"
pdx info :BooksDB books.DB >"$work/info.txt" || fail "pdx info"
grep -q "^Primary key: ID$" "$work/info.txt" || fail "pdx info: $(cat "$work/info.txt")"
man -w bookdb >/dev/null 2>&1 || [ -f /usr/share/man/man1/bookdb.1.gz ] || fail "no man page"

dpkg -r bookdb >/dev/null
installed=0
[ ! -e /usr/bin/bookdb ] || fail "dpkg -r left /usr/bin/bookdb"
echo "ok: $(basename "$deb") built, installed, run from PATH and removed"
