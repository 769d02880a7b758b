#!/usr/bin/env bash
# scripts/check-packages against small lists: it passes only when bootstrap names the package of
# every module, find_package name and program itself.
set -uo pipefail
check=$(cd "$(dirname "$0")/../../.." && pwd)/scripts/check-packages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'packages=(\n  libgtk-4-dev zlib1g-dev\n  pkgconf  # the tool\n)\n' >"$work/bootstrap"
printf 'cmake-package PkgConfig program:pkg-config\n' >"$work/needed"

# shellcheck source-path=SCRIPTDIR source=Judge.sh
source "$(dirname "$0")/Judge.sh"
# expect NAME EXIT-CODE TEXT-IN-OUTPUT CMAKE-TEXT
expect() {
  printf '%s\n' "$4" >"$work/CMakeLists.txt"
  local output
  output=$("$check" --bootstrap "$work/bootstrap" --needed "$work/needed" "$work/CMakeLists.txt" 2>&1)
  judge "$1" "$2" "$3" "$?" "$output"
}

expect "listed modules pass" 0 "each from a package" \
  'find_package(PkgConfig REQUIRED)
pkg_check_modules(Z REQUIRED IMPORTED_TARGET zlib gtk4>=4.6)'
expect "an unlisted module fails" 1 "pkg-config module libpng" \
  'pkg_check_modules(Z REQUIRED IMPORTED_TARGET zlib libpng)'
expect "a module that only a listed package pulls in fails" 1 "gio-2.0" \
  'pkg_check_modules(G REQUIRED IMPORTED_TARGET gtk4 gio-2.0)'
expect "an unmapped find_package fails" 1 "find_package(ZLIB) is not mapped" \
  'find_package(ZLIB REQUIRED)'
expect "a module nobody installs fails" 1 "no-such-module-here: not installed" \
  'pkg_search_module(N REQUIRED no-such-module-here)'

# Without pkg-config (a PATH holding only python3) one sentence says so, not a traceback.
mkdir "$work/bin"
ln -s /usr/bin/python3 "$work/bin/python3"
PATH=$work/bin expect "without pkg-config it says so" 1 "pkg-config is not installed" \
  'pkg_check_modules(Z REQUIRED IMPORTED_TARGET zlib)'

if ((failures)); then exit 1; fi
