# Sourced by scripts/run and scripts/pictures. start_platform_server DIR
# starts the platform server of build/ with the sample configuration, its TLS
# material in DIR/tls, its database DIR/platform.db and its log DIR/server.log,
# on port RIDOR_PORT (default: a free one) of loopback, and waits until it
# listens: platform_base is then its address. stop_platform_server stops it
# (nothing when none was started): callers set it as their exit trap first.
platform_server=""
platform_base=""

start_platform_server() {
  local dir=$1 line=""
  build/bin/ridor-platform-server --config server/sample-config.json --tls-dir "$dir/tls" \
    --db "$dir/platform.db" --port "${RIDOR_PORT:-0}" >"$dir/server.log" 2>&1 &
  platform_server=$!
  for _ in $(seq 1 200); do
    line=$(grep -m1 '^listening on ' "$dir/server.log" || true)
    [ -n "$line" ] && break
    if ! kill -0 "$platform_server" 2>/dev/null; then
      cat "$dir/server.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  [ -n "$line" ] || { echo "the platform server did not start" >&2; exit 1; }
  platform_base=${line#listening on }
}

stop_platform_server() {
  [ -n "$platform_server" ] || return 0
  kill "$platform_server" 2>/dev/null || true
  wait "$platform_server" 2>/dev/null || true
}
