#!/usr/bin/env bash
# Starts and stops the X servers the X11 tests draw on, each on a display number it picks
# itself (-displayfd) and reachable through its Unix socket only (-nolisten tcp):
#   x11_24     1280x1024 at depth 24
#   x11_16     1280x1024 at depth 16
#   x11_noshm  1100x900 at depth 24, without MIT-SHM (and with a root size of its own)
#
#   scripts/xvfb.sh start DIR   starts them; DIR/<name>.display holds each one's display name
#   scripts/xvfb.sh stop DIR    stops the servers started in DIR
#
# Without Xvfb, start fails when KEELSON_REQUIRE_X11=1 or CI=true (the test command), and
# otherwise says so and starts nothing: the X11 tests then skip.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR" >&2
  exit 2
}
[ $# -eq 2 ] || usage
command=$1
dir=$2

servers=(
  "x11_24 -screen 0 1280x1024x24"
  "x11_16 -screen 0 1280x1024x16"
  "x11_noshm -screen 0 1100x900x24 -extension MIT-SHM"
)

# Stops the server whose process id is in $1, if that process is still an Xvfb.
stop_one() {
  local pidfile=$1 pid
  pid=$(cat "$pidfile" 2>/dev/null || true)
  rm -f "$pidfile"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 0
  [ "$(cat "/proc/$pid/comm" 2>/dev/null || true)" = "Xvfb" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    running "$pid" || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# Whether the process runs; an exited server whose parent (this script, long gone) cannot reap
# it stays a zombie until init does.
running() {
  local state
  state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != "Z" ] && [ "$state" != "X" ]
}

stop_all() {
  local pidfile
  for pidfile in "$dir"/*.pid; do
    [ -e "$pidfile" ] && stop_one "$pidfile"
  done
  rm -f "$dir"/*.display "$dir"/*.fifo
}

start_one() {
  local name=$1
  shift
  local fifo="$dir/$name.fifo" number
  rm -f "$fifo" "$dir/$name.display"
  mkfifo "$fifo"
  # The server writes its display number to the FIFO once it accepts connections.
  Xvfb -displayfd 3 -nolisten tcp "$@" 3>"$fifo" </dev/null >"$dir/$name.log" 2>&1 &
  echo $! >"$dir/$name.pid"
  if ! read -r -t 30 number <"$fifo" || ! [[ "$number" =~ ^[0-9]+$ ]]; then
    rm -f "$fifo"
    echo "Xvfb for $name did not start; its log:" >&2
    cat "$dir/$name.log" >&2 || true
    return 1
  fi
  rm -f "$fifo"
  echo ":$number" >"$dir/$name.display"
}

case "$command" in
  start)
    mkdir -p "$dir"
    stop_all
    if ! command -v Xvfb >/dev/null 2>&1; then
      if [ "${KEELSON_REQUIRE_X11:-}" = "1" ] || [ "${CI:-}" = "true" ]; then
        echo "Xvfb is missing (Debian package xvfb): the X11 tests cannot run." >&2
        exit 1
      fi
      echo "Xvfb is missing (Debian package xvfb): the X11 tests will skip."
      exit 0
    fi
    for server in "${servers[@]}"; do
      # shellcheck disable=SC2086
      if ! start_one $server; then
        stop_all
        exit 1
      fi
    done
    for server in "${servers[@]}"; do
      name=${server%% *}
      echo "$name on $(cat "$dir/$name.display")"
    done
    ;;
  stop)
    [ -d "$dir" ] || exit 0
    stop_all
    ;;
  *)
    usage
    ;;
esac
