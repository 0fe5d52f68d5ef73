#!/usr/bin/env bash
# scripts/run and scripts/test with a cmake that fails to build (as a compile
# error would): the build's errors reach standard error and the script fails;
# JOBS limits the parallel jobs, and a JOBS that is not a number is refused.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
cat >"$work/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$CMAKE_CALLS"
if [ "$1" = "--build" ]; then
  echo "planted.cpp:1:1: error: planted compile error"
  exit 1
fi
FAKE
chmod +x "$work/bin/cmake"
export CMAKE_CALLS="$work/calls" PATH="$work/bin:$PATH" RIDOR_UNDER_XVFB=1

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

for script in run test; do
  : >"$CMAKE_CALLS"
  JOBS=3 "$source_dir/scripts/$script" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -ne 0 ] || fail "scripts/$script: exit status 0 after a failed build"
  grep -q "planted.cpp:1:1: error: planted compile error" "$work/out" "$work/err" ||
    fail "scripts/$script: the build's error is not shown: $(cat "$work/out" "$work/err")"
  grep -q -- "--build .* -j 3" "$CMAKE_CALLS" ||
    fail "scripts/$script: JOBS=3 is not passed to the build: $(cat "$CMAKE_CALLS")"

  : >"$CMAKE_CALLS"
  JOBS=many "$source_dir/scripts/$script" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -ne 0 ] || fail "scripts/$script: JOBS=many accepted"
  grep -q "JOBS must be a positive whole number" "$work/err" ||
    fail "scripts/$script: JOBS=many without a reason: $(cat "$work/err")"
  [ ! -s "$CMAKE_CALLS" ] || fail "scripts/$script: built with JOBS=many"
done

[ "$failures" -eq 0 ]
