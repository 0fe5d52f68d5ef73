#!/usr/bin/env bash
# The scripts with a cmake that fails to build (as a compile error would):
# the build's errors reach standard error in full and the script fails; with
# standard error not a terminal (a log), the build says it is under way and
# how far it is. JOBS limits the parallel jobs, and a JOBS that is not a
# number is refused. An argument a script does not know is refused with its
# usage and status 2 before any work; --help shows the usage, status 0.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
# The fake build waits (30 s at most) until the script has said that it is
# starting (in PROGRESS_IN, when set: no step has ended yet), reports a first
# step, waits until the script has shown it as its progress, then fails with
# a two-line error.
cat >"$work/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$CMAKE_CALLS"
shown() {
  for _ in $(seq 1 300); do
    [ -n "$PROGRESS_IN" ] || return
    grep -q "$1" "$PROGRESS_IN" 2>/dev/null && return
    sleep 0.1
  done
}
if [ "$1" = "--build" ]; then
  shown 'building, .*starting'
  echo "[1/2] Building CXX object planted.cpp.o"
  shown 'building, .*\[1/2\]'
  echo "planted.cpp:1:1: error: planted compile error"
  echo "planted.cpp:1:1: note: its second line"
  exit 1
fi
FAKE
chmod +x "$work/bin/cmake"
export CMAKE_CALLS="$work/calls" PATH="$work/bin:$PATH" RIDOR_UNDER_XVFB=1
export RIDOR_BUILD_PROGRESS_SECONDS=1

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

for script in run test; do
  : >"$CMAKE_CALLS"
  # scripts/test shows the build's own output; scripts/run, a line now and then.
  PROGRESS_IN=""
  [ "$script" = run ] && PROGRESS_IN=$work/err
  PROGRESS_IN=$PROGRESS_IN JOBS=3 "$source_dir/scripts/$script" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -ne 0 ] || fail "scripts/$script: exit status 0 after a failed build"
  for line in "planted.cpp:1:1: error: planted compile error" "planted.cpp:1:1: note: its second line"; do
    grep -qF "$line" "$work/out" "$work/err" ||
      fail "scripts/$script: the build's error is not shown in full: $(cat "$work/out" "$work/err")"
  done
  grep -q -- "--build .* -j 3" "$CMAKE_CALLS" ||
    fail "scripts/$script: JOBS=3 is not passed to the build: $(cat "$CMAKE_CALLS")"
  if [ "$script" = run ]; then
    # Its standard error is a file here, as in a log.
    grep -q "^building ridor-platform-server ridor-sample (3 jobs)" "$work/err" ||
      fail "scripts/run: no line says the build has started: $(cat "$work/err")"
    grep -q "^building, .*starting" "$work/err" ||
      fail "scripts/run: no line says the build is under way before its first step: $(cat "$work/err")"
    grep -q "^building, .*\[1/2\]" "$work/err" ||
      fail "scripts/run: no line says how far the build is: $(cat "$work/err")"
  fi

  : >"$CMAKE_CALLS"
  JOBS=many "$source_dir/scripts/$script" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -ne 0 ] || fail "scripts/$script: JOBS=many accepted"
  grep -q "JOBS must be a positive whole number" "$work/err" ||
    fail "scripts/$script: JOBS=many without a reason: $(cat "$work/err")"
  [ ! -s "$CMAKE_CALLS" ] || fail "scripts/$script: built with JOBS=many"
done

# Unknown arguments, and the help.
refused=(
  "scripts/test --help-me" "scripts/test -quick" "scripts/test --quick extra"
  "scripts/pictures --help-me" "scripts/pictures -h extra" "scripts/run-server --bogus"
  "scripts/run-server --port" "scripts/install-deps --bogus" ".ci/run --quick"
  "bench/harness_vs_curl --bogus" "bench/harness_vs_curl --counts" "cmake/with-display"
)
for command in "${refused[@]}"; do
  : >"$CMAKE_CALLS"
  read -ra words <<<"$command"
  "$source_dir/${words[0]}" "${words[@]:1}" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 2 ] || fail "$command: exit status $status, not 2"
  grep -q "^usage: " "$work/err" || fail "$command: no usage: $(cat "$work/err")"
  [ ! -s "$CMAKE_CALLS" ] || fail "$command: ran cmake: $(cat "$CMAKE_CALLS")"
done
helped=(
  "scripts/test --help" "scripts/test -h" "scripts/pictures --help" "scripts/run --help"
  "scripts/run-server --help" "scripts/install-deps --help" ".ci/run --help"
  "bench/harness_vs_curl --help"
)
for command in "${helped[@]}"; do
  : >"$CMAKE_CALLS"
  read -ra words <<<"$command"
  "$source_dir/${words[0]}" "${words[@]:1}" </dev/null >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 0 ] || fail "$command: exit status $status, not 0: $(cat "$work/err")"
  grep -q "scripts/run\|usage: " "$work/out" || fail "$command: no usage: $(cat "$work/out")"
  [ ! -s "$CMAKE_CALLS" ] || fail "$command: ran cmake: $(cat "$CMAKE_CALLS")"
done

[ "$failures" -eq 0 ]
