#!/usr/bin/env bash
# cmake/with-display with a long-running program, ended by a hangup, Ctrl-C
# or kill, sent to the program alone or to its whole process group (as a
# closed terminal sends it): afterwards neither the program nor the virtual
# X server started for it is left.
set -uo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
command -v Xvfb >/dev/null || { echo "needs Xvfb (scripts/install-deps)" >&2; exit 1; }
work=$(mktemp -d)
leftovers=()
trap 'for p in ${leftovers[@]+"${leftovers[@]}"}; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
# Job control: each program starts in a process group of its own, and takes
# the terminal's signals (a shell without it has them ignored in programs it
# starts in the background).
set -m

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Whether process $1 has ended (gone, or a zombie not yet reaped).
ended() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)
  [ -z "$state" ] || [ "$state" = Z ]
}
# The X server among the descendants of process $1.
x_server_of() {
  ps -e -o pid=,ppid=,comm= | awk -v root="$1" '
    { parent[$1] = $2; name[$1] = $3 }
    END {
      for (p in name) {
        if (name[p] != "Xvfb") continue
        for (a = parent[p]; a > 1; a = parent[a]) if (a == root) { print p; exit }
      }
    }'
}
# Runs a check every tenth of a second until it holds, for 30 s at most.
within_limit() {
  local _
  for _ in $(seq 1 300); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

for sig in HUP INT TERM; do
  for target in program group; do
    case=" $sig to the $target:"
    ready=$work/ready-$sig-$target
    # The program says which process it is and its display, then waits.
    env -u DISPLAY -u WAYLAND_DISPLAY "$source_dir/cmake/with-display" \
      sh -c 'echo "$$ ${DISPLAY#:}" >"$1.part" && mv "$1.part" "$1" && exec sleep 1000' sh "$ready" \
      </dev/null >"$work/out" 2>&1 &
    started=$!
    leftovers+=("$started")
    if ! within_limit test -s "$ready"; then
      fail "$case the program did not start: $(cat "$work/out")"
      continue
    fi
    read -r program number <"$ready"
    xvfb=$(x_server_of "$started")
    leftovers+=("$program" ${xvfb:+"$xvfb"})
    if [ -z "$xvfb" ]; then
      fail "$case no X server for display :$number"
      continue
    fi

    if [ "$target" = program ]; then kill -s "$sig" "$started"; else kill -s "$sig" -- "-$started"; fi
    within_limit ended "$program" || fail "$case the program is still running"
    within_limit ended "$xvfb" || fail "$case the X server of display :$number is still running"
    kill -KILL "$started" "$program" "$xvfb" 2>/dev/null
    wait "$started" 2>/dev/null
  done
done

[ "$failures" -eq 0 ]
