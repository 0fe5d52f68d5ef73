#!/usr/bin/env bash
# bench/harness_vs_curl at a small count on the programs of the build under
# test ($1, its bin folder): it runs through and prints its figures, with no
# failed login on either side.
set -uo pipefail
out=$("$(dirname "$0")/harness_vs_curl" --counts 5 --reps 1 --bin "$1" 2>&1)
status=$?
echo "$out"
[ "$status" -eq 0 ] || exit 1
# The row of figures for N = 5: spans, ratio, then "failed" harness/curl.
grep -Eq '^ +5 +[0-9.]+ +[0-9.]+ +[0-9.]+ +0/0 ' <<<"$out"
