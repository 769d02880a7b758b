#!/usr/bin/env bash
# scripts/bootstrap run by a user other than root, on a machine that misses a package: with sudo
# it installs through sudo, without sudo it says in one sentence what is wrong. Stand-ins for id,
# dpkg-query and sudo keep the machine untouched.
set -uo pipefail
bootstrap=$(cd "$(dirname "$0")/../../.." && pwd)/scripts/bootstrap
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
ln -s "$(command -v grep)" "$work/bin/grep"
printf '#!/bin/sh\necho 1000\n' >"$work/bin/id"
# Nothing is installed.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/id" "$work/bin/dpkg-query"

# shellcheck source-path=SCRIPTDIR source=Judge.sh
source "$(dirname "$0")/Judge.sh"
# expect NAME EXIT-CODE TEXT-IN-OUTPUT
expect() {
  local output
  output=$(PATH=$work/bin "$BASH" "$bootstrap" 2>&1)
  judge "$1" "$2" "$3" "$?" "$output"
}

expect "without sudo it says so" 1 "needs root, and sudo is not installed: run it as root."

printf '#!/bin/sh\necho "sudo $*"\n' >"$work/bin/sudo"
chmod +x "$work/bin/sudo"
expect "with sudo it installs through sudo" 0 "sudo apt-get install -y --no-install-recommends cmake"

if ((failures)); then exit 1; fi
