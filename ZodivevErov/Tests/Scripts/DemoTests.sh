#!/usr/bin/env bash
# scripts/demo with a helper that stops before it publishes anything: the demo still shows each
# sample's status, then fails. Runs a copy of the demo, so that its icon folder is a temporary one.
#
#     DemoTests.sh ZE_INSPECT
set -uo pipefail
scripts=$(cd "$(dirname "$0")/../../.." && pwd)/scripts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/scripts" "$work/build"
cp "$scripts/demo" "$scripts/demo.thumbnail" "$work/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$work/build/norvel-sign-helper"
printf '#!/bin/sh\nexec %q "$@"\n' "$1" >"$work/build/ze-inspect"
chmod +x "$work/build/norvel-sign-helper" "$work/build/ze-inspect"

output=$(bash "$work/scripts/demo" "$work/build" 2>&1)
status=$?
failures=0
for text in "The helper stopped before it had published every verdict." \
  "unsigned.pdf  unsigned" "demo failed: the helper did not publish every verdict"; do
  [[ $output == *"$text"* ]] || { echo "FAILED: no '$text'"; failures=$((failures + 1)); }
done
[[ $status -ne 0 ]] || { echo "FAILED: the demo passed"; failures=$((failures + 1)); }
if ((failures)); then echo "$output"; exit 1; fi
echo "ok a helper that publishes nothing fails the demo, after the statuses"
