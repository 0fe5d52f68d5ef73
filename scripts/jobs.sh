# Sourced by scripts/run and scripts/test: how many compile (and test) jobs
# run at once, from JOBS (a positive whole number) or else the number of
# processors.
jobs=${JOBS:-$(nproc)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "${0##*/}: JOBS must be a positive whole number, not \"$jobs\"" >&2
  exit 2
fi
