#!/usr/bin/env bash
# scripts/fuzz-smoke over stand-in targets: it passes only when every target its build's list
# declares ran and none of them failed.
set -uo pipefail
smoke=$(cd "$(dirname "$0")/../../.." && pwd)/scripts/fuzz-smoke
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source-path=SCRIPTDIR source=Judge.sh
source "$(dirname "$0")/Judge.sh"
# expect NAME EXIT-CODE TEXT-IN-OUTPUT [TARGET=BEHAVIOUR ...]: a fresh build whose list declares
# the targets given; a target behaves as "ok" (exits 0), "crash" (exits 1) or "missing" (not built).
expect() {
  local name=$1 code=$2 text=$3
  shift 3
  local build=$work/build
  rm -rf "$build"
  mkdir -p "$build/Fuzz"
  local target behaviour
  for declaration in "$@"; do
    target=${declaration%%=*}
    behaviour=${declaration#*=}
    echo "$build/Fuzz/$target" >>"$build/Fuzz/fuzz-targets.txt"
    case $behaviour in
      ok) printf '#!/bin/sh\nexit 0\n' >"$build/Fuzz/$target" ;;
      crash) printf '#!/bin/sh\necho "deadly signal"\nexit 1\n' >"$build/Fuzz/$target" ;;
    esac
    [[ -e $build/Fuzz/$target ]] && chmod +x "$build/Fuzz/$target"
  done
  local output
  output=$(bash "$smoke" "$build" 1 2>&1)
  judge "$name" "$code" "$text" "$?" "$output"
}

expect "every declared target runs" 0 "fuzz smoke: 2 targets, no crash" \
  fuzz_a=ok fuzz_b=ok
expect "a crash fails" 1 "1 of 2 targets failed" fuzz_a=ok fuzz_b=crash
expect "a declared target that was not built fails" 1 "1 of the 2 targets" \
  fuzz_a=ok fuzz_b=missing
expect "a list that declares nothing fails" 1 "names no target"

if ((failures)); then exit 1; fi
