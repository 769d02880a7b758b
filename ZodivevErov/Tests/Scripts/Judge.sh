# shellcheck shell=bash
# Sourced by the script tests: judges one run by its exit status and a text its output must hold,
# and counts the failures.
failures=0

# judge NAME EXPECTED-EXIT-CODE EXPECTED-TEXT EXIT-CODE OUTPUT
judge() {
  if [[ $4 -ne $2 || $5 != *"$3"* ]]; then
    echo "FAILED $1: exit $4, output:"
    echo "$5"
    failures=$((failures + 1))
  else
    echo "ok $1"
  fi
}
