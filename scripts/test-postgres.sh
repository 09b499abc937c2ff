#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests, reachable only through a Unix socket in a
# temporary directory.
#   scripts/test-postgres.sh start STATE_DIR   start it; STATE_DIR/url gets its postgresql:// URL
#   scripts/test-postgres.sh stop STATE_DIR    stop it and remove it
# Without PostgreSQL installed, start leaves no URL and succeeds (the tests then skip), unless
# KEELSON_REQUIRE_POSTGRES is set or CI is true: then it fails.
set -euo pipefail

action="${1:-}"
state="${2:-}"
if [ -z "$state" ] || { [ "$action" != start ] && [ "$action" != stop ]; }; then
  echo "usage: $0 start|stop STATE_DIR" >&2
  exit 2
fi
mkdir -p "$state"

pg_bin() {
  local dir
  dir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  if [ -n "$dir" ] && [ -x "$dir/initdb" ]; then
    echo "$dir"
  elif command -v initdb >/dev/null 2>&1; then
    dirname "$(command -v initdb)"
  fi
}

# initdb refuses to run as root: as root, the cluster belongs to the postgres user.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

stop_cluster() {
  if [ -f "$state/cluster" ]; then
    local dir bin
    dir="$(cat "$state/cluster")"
    bin="$(pg_bin)"
    if [ -n "$bin" ] && [ -f "$dir/db/postmaster.pid" ]; then
      as_owner "$bin/pg_ctl" -D "$dir/db" -m fast -w stop >/dev/null 2>&1 ||
        as_owner "$bin/pg_ctl" -D "$dir/db" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    case "$dir" in /tmp/keelson-pg.*) rm -rf "$dir" ;; esac
    rm -f "$state/cluster"
  fi
  rm -f "$state/url"
}

start_cluster() {
  stop_cluster
  local bin dir
  bin="$(pg_bin)"
  if [ -z "$bin" ]; then
    if [ -n "${KEELSON_REQUIRE_POSTGRES:-}" ] || [ "${CI:-}" = true ]; then
      echo "PostgreSQL is not installed (apt-get install postgresql)" >&2
      exit 1
    fi
    echo "PostgreSQL is not installed: its tests are skipped" >&2
    exit 0
  fi
  dir="$(mktemp -d /tmp/keelson-pg.XXXXXX)"
  echo "$dir" >"$state/cluster"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  if ! as_owner "$bin/initdb" -D "$dir/db" -A trust -U keelson -E UTF8 --locale=C \
    >"$dir/initdb.log" 2>&1; then
    cat "$dir/initdb.log" >&2
    exit 1
  fi
  if ! as_owner "$bin/pg_ctl" -D "$dir/db" -l "$dir/log" -w \
    -o "-k $dir -c listen_addresses='' -c max_connections=400" start >/dev/null; then
    cat "$dir/log" >&2
    exit 1
  fi
  echo "postgresql://keelson@/postgres?host=$dir" >"$state/url"
  echo "PostgreSQL is up: $(cat "$state/url")"
}

if [ "$action" = start ]; then start_cluster; else stop_cluster; fi
