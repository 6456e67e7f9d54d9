#!/usr/bin/env bash
# Installs what the project needs to build, run and test, from Debian packages.
set -euo pipefail

packages=(
  build-essential cmake g++ clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins qt6-tools-dev qt6-l10n-tools xvfb xauth fonts-dejavu-core
  pxlib-dev sqlite3 libsqlite3-dev
  postgresql postgresql-15 libpq-dev
  lintian file
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
