#!/usr/bin/env bash
# The project's test presets, each on a project of one test: a selection that
# runs no test (a label nothing carries) fails, and the one test runs.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$source_dir/CMakePresets.json" "$work/"
cat >"$work/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required(VERSION 3.25)
project(presets LANGUAGES NONE)
enable_testing()
add_test(NAME one COMMAND true)
set_tests_properties(one PROPERTIES LABELS area)
PROJECT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

cd "$work" || exit 1
presets=$(ctest --list-presets | sed -n 's/^ *"\([^"]*\)".*/\1/p')
[ -n "$presets" ] || fail "no test preset listed: $(ctest --list-presets 2>&1)"
for preset in $presets; do
  if ! cmake --preset "$preset" >"$work/configure.log" 2>&1; then
    fail "$preset: the configure preset fails: $(cat "$work/configure.log")"
    continue
  fi
  ctest --preset "$preset" -L '^no-such-label$' >"$work/out" 2>&1 &&
    fail "$preset: a selection that runs no test passes: $(cat "$work/out")"
  ctest --preset "$preset" -L '^area$' >"$work/out" 2>&1 ||
    fail "$preset: the one test does not run: $(cat "$work/out")"
done
[ "$failures" -eq 0 ] && echo "every test preset fails on an empty selection:" $presets
exit $((failures > 0))
