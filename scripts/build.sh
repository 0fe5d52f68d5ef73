# Sourced by scripts/run and scripts/pictures (after scripts/jobs.sh).
# build_default TARGET... builds those targets of the default build in build/:
# its progress shows when standard error is a terminal; otherwise the build is
# quiet and its output is shown when it fails.
build_default() {
  local log status=0
  log=$(mktemp)
  [ -t 2 ] && echo "building $* ($jobs jobs) in build/" >&2
  if ! cmake --preset default >"$log" 2>&1; then
    status=1
  elif [ -t 2 ]; then
    cmake --build --preset default -j "$jobs" --target "$@" >&2 || status=2
  else
    cmake --build --preset default -j "$jobs" --target "$@" >"$log" 2>&1 || status=1
  fi
  if [ "$status" -eq 1 ]; then cat "$log" >&2; fi
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    echo "${0##*/}: the build failed" >&2
    exit 1
  fi
}
