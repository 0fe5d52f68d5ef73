# Sourced by scripts/run, scripts/pictures and bench/harness_vs_curl (after
# scripts/jobs.sh). build_default TARGET... builds those targets of the
# default build in build/. On a terminal, the build's own progress shows.
# Otherwise (a log) its output goes to a file, and a line says how far it is
# every 30 seconds (RIDOR_BUILD_PROGRESS_SECONDS); a failed build's output
# is shown in full.
build_default() {
  local log status=0 build sleeper ended done_status step start=$SECONDS every=${RIDOR_BUILD_PROGRESS_SECONDS:-30}
  log=$(mktemp)
  echo "building $* ($jobs jobs) in build/" >&2
  if ! cmake --preset default >"$log" 2>&1; then
    status=1
  elif [ -t 2 ]; then
    cmake --build --preset default -j "$jobs" --target "$@" >&2 || status=2
  else
    cmake --build --preset default -j "$jobs" --target "$@" >"$log" 2>&1 &
    build=$!
    # The build ends with the script, however the script ends.
    trap 'pkill -P "$build" 2>/dev/null; kill "$build" 2>/dev/null' EXIT
    # Every so often, Ninja's last "[done/all]" status line on standard error.
    while :; do
      sleep "$every" &
      sleeper=$!
      ended=""
      wait -n -p ended "$build" "$sleeper" && done_status=0 || done_status=$?
      if [ "$ended" = "$build" ]; then
        kill "$sleeper" 2>/dev/null
        wait "$sleeper" 2>/dev/null || true
        [ "$done_status" -eq 0 ] || status=1
        break
      fi
      # (Before its first step ends the build has shown no status line.)
      step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$log" | tail -n 1 || true)
      echo "building, $((SECONDS - start)) s so far: ${step:-starting}" >&2
    done
    trap - EXIT
  fi
  if [ "$status" -eq 1 ]; then cat "$log" >&2; fi
  rm -f "$log"
  if [ "$status" -ne 0 ]; then
    echo "${0##*/}: the build failed" >&2
    exit 1
  fi
}
