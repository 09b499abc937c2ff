#!/usr/bin/env bash
# Starts and stops Xvfb servers, each on a display number it picks itself (-displayfd) and
# reachable through its Unix socket only (-nolisten tcp); a server is ready, and its display
# name in DIR/<name>.display (its process id in DIR/<name>.pid), when start or start-one
# returns. The one launcher of X servers: the test command's servers, the servers X11 tests
# start for themselves and perf_x11_bench's (tests/support/xvfb_server.h) all come from here.
#
#   scripts/xvfb.sh start DIR   starts the servers the X11 tests share:
#                                 x11_24     1280x1024 at depth 24
#                                 x11_16     1280x1024 at depth 16
#                                 x11_noshm  1100x900 at depth 24, without MIT-SHM (and with a
#                                            root size of its own)
#   scripts/xvfb.sh stop DIR    stops the servers started in DIR
#   scripts/xvfb.sh start-one DIR NAME [--address-space=BYTES] [XVFB ARGUMENTS...]
#                               starts one server NAME with those arguments; with
#                               --address-space, the server may use no more address space
#   scripts/xvfb.sh stop-one DIR NAME   stops that server
#
# A server that is stopped (SIGSTOP) is continued before it is asked to end; one that does not
# end within 5 s is killed.
#
# Without Xvfb, start fails when KEELSON_REQUIRE_X11=1 or CI=true (the test command), and
# otherwise says so and starts nothing: the X11 tests then skip.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop DIR, or $0 start-one DIR NAME [--address-space=BYTES] [ARGUMENTS...]," >&2
  echo "       or $0 stop-one DIR NAME" >&2
  exit 2
}
[ $# -ge 2 ] || usage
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
  kill -CONT "$pid" 2>/dev/null || return 0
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

# Starts server $1 with the Xvfb arguments that follow; $address_space_kib (when set) bounds
# its address space.
start_one() {
  local name=$1
  shift
  local fifo="$dir/$name.fifo" number
  rm -f "$fifo" "$dir/$name.display"
  mkfifo "$fifo"
  # The server writes its display number to the FIFO once it accepts connections.
  (
    if [ -n "${address_space_kib:-}" ]; then ulimit -v "$address_space_kib"; fi
    exec Xvfb -displayfd 3 -nolisten tcp "$@"
  ) 3>"$fifo" </dev/null >"$dir/$name.log" 2>&1 &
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
    [ $# -eq 2 ] || usage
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
  start-one)
    [ $# -ge 3 ] || usage
    name=$3
    shift 3
    [[ "$name" =~ ^[A-Za-z0-9_-]+$ ]] || usage
    if [[ "${1:-}" =~ ^--address-space=([0-9]+)$ ]]; then
      address_space_kib=$((BASH_REMATCH[1] / 1024))
      shift
    fi
    mkdir -p "$dir"
    [ -e "$dir/$name.pid" ] && stop_one "$dir/$name.pid"
    if ! command -v Xvfb >/dev/null 2>&1; then
      echo "Xvfb is missing (Debian package xvfb)." >&2
      exit 1
    fi
    if ! start_one "$name" "$@"; then
      stop_one "$dir/$name.pid"
      exit 1
    fi
    ;;
  stop-one)
    [ $# -eq 3 ] || usage
    [[ "$3" =~ ^[A-Za-z0-9_-]+$ ]] || usage
    [ -e "$dir/$3.pid" ] && stop_one "$dir/$3.pid"
    rm -f "$dir/$3.display" "$dir/$3.fifo"
    ;;
  *)
    usage
    ;;
esac
