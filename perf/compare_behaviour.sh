#!/usr/bin/env bash
# Runs the programs of two builds on the same inputs and compares what they print and write:
#   - keelson's, keelson-compare's and keelson-server's help and their messages for a table of
#     bad command lines and settings (standard output, standard error and the exit code);
#   - a memory-display run (-y, no upload, 640x480 at 32 and 16 bits, KEELSON_MIN_TIME_MS=0):
#     its report and its saved file, with the measured numbers masked;
#   - keelson-compare in every output format on the result files under tests/ (of the
#     checkout this script is in);
#   - the server's pages and record answers, each build's server on its own copy of one
#     database seeded once (by the first build's client uploading two runs), with a fixed set
#     of requests, and the server's commands on that database;
#   - the requests each build's client sends (keelson -u -d 7 and -tc -d 7) to its own
#     server on loopback over HTTPS, libcurl's own connection chatter left out.
# Numbers with a fraction (with the blanks that align them), addresses, loopback ports, dates
# and times are masked where they change from run to run; nothing else is. Exit code 0 when nothing differs; otherwise the differences are printed and the exit
# code is 1 (2: bad usage or a build that cannot be run).
#
#   perf/compare_behaviour.sh /work/ref/build/release build/release
#
# Run it under `taskset -c 0-9 nice -n 5` on a shared machine. KEEP=1 keeps the work folder.
set -euo pipefail

usage() {
  echo "Usage: $0 OLD_BUILD NEW_BUILD (build folders holding keelson, keelson-compare and keelson-server)" >&2
  exit 2
}
[ $# -eq 2 ] || usage
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
old="$(cd "$1" && pwd)" || usage
new="$(cd "$2" && pwd)" || usage
for build in "$old" "$new"; do
  for program in keelson keelson-compare keelson-server; do
    if [ ! -x "$build/$program" ]; then
      echo "$0: $build/$program is not there (build the whole tree)" >&2
      exit 2
    fi
  done
done
for tool in curl openssl diff sed awk; do
  command -v "$tool" >/dev/null || {
    echo "$0: $tool is needed" >&2
    exit 2
  }
done

work="$(mktemp -d /tmp/keelson-behaviour.XXXXXX)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ "${KEEP:-0}" = 1 ]; then
    echo "work folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# Every program runs in the same folder, $work/run, with the same clean environment, so
# paths in messages are the same for both builds.
run_dir="$work/run"
home="$work/home"
mkdir -p "$home"

# One certificate for every server of this comparison.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  >/dev/null 2>&1

clean_env=(env -i PATH=/usr/bin:/bin HOME="$home" TERM=dumb LC_ALL=C.UTF-8)
memory_env=(KEELSON_DISPLAY=memory KEELSON_MIN_TIME_MS=0)

fresh_run_dir() {
  rm -rf "$run_dir"
  mkdir -p "$run_dir"
}

# The ports of the loopback servers differ from run to run.
mask_loopback() {
  sed -E "s/127\\.0\\.0\\.1:[0-9]+/LOOPBACK/g"
}

# Times of day, as the server and the file names write them.
mask_dates() {
  sed -E -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[_T ][0-9]{2}[-:][0-9]{2}[-:][0-9]{2}(\.[0-9]+)?Z?/DATE/g'
}

# The measured figures (with the blanks that align them) and what else changes from run to
# run.
mask_run() {
  mask_loopback | mask_dates | sed -E -e "s/ *[0-9]+\\.[0-9]+/ N.N/g" -e "s/0x[0-9a-f]{6,}/0xADDR/g"
}

# The machine's noise warnings depend on the load, not on the build.
drop_noise_warnings() {
  grep -v -E '^WARNING: (The load average|The CPU frequency governor|Turbo)' || true
}

# Runs one command line in $run_dir; writes its exit code, standard output and standard
# error to FILE, through the filter named by $mask (mask_run for a measuring run, cat
# otherwise). Standard input is empty.
mask=cat
capture() {
  local file="$1"
  shift
  local rc=0
  (cd "$run_dir" && "$@" </dev/null >"$work/out" 2>"$work/err") || rc=$?
  {
    echo "exit code: $rc"
    echo "--- standard output"
    "$mask" <"$work/out"
    echo "--- standard error"
    drop_noise_warnings <"$work/err" | "$mask"
  } >"$file"
}

# --- Help and messages for bad command lines -------------------------------------------------

# Each line: a name, the program, then its arguments; "|" separates settings given first.
cli_table() {
  cat <<'EOF'
keelson-help|keelson -h
keelson-help-long|keelson --help
keelson-help-question|keelson ?
keelson-unknown-option|keelson --bogus
keelson-unknown-short|keelson -x
keelson-debug-missing|keelson -d
keelson-debug-not-number|keelson -d abc
keelson-repeat-missing|keelson -r
keelson-repeat-one|keelson -r 1
keelson-repeat-too-many|keelson -r 100
keelson-repeat-word|keelson -r often
keelson-save-missing|keelson -s
keelson-display-unknown|keelson -y -nu -ns|KEELSON_DISPLAY=bogus
keelson-mode-unknown|keelson -y -nu -ns|KEELSON_DISPLAY=memory KEELSON_SCREENMODE=1x1x1
keelson-mode-malformed|keelson -y -nu -ns|KEELSON_DISPLAY=memory KEELSON_SCREENMODE=big
keelson-min-time-bad|keelson -y -nu -ns|KEELSON_DISPLAY=memory KEELSON_MIN_TIME_MS=abc
keelson-api-url-http|keelson -tc|KEELSON_API_URL=http://127.0.0.1:1/api/v1/
keelson-api-url-query|keelson -tc|KEELSON_API_URL=https://127.0.0.1:1/api/v1/?a=b
keelson-page-url-file|keelson -tc|KEELSON_RESULT_PAGE_URL=file:///etc/passwd
keelson-attempts-bad|keelson -tc|KEELSON_UPLOAD_ATTEMPTS=0
keelson-limit-bad|keelson -tc|KEELSON_UPLOAD_TIME_LIMIT_S=-1
keelson-deadline-bad|keelson -tc|KEELSON_REQUEST_DEADLINE_MS=0
keelson-ca-missing|keelson -tc|KEELSON_CA_FILE=/nonexistent/ca.pem
keelson-settings-several|keelson -tc|KEELSON_UPLOAD_ATTEMPTS=x KEELSON_DISPLAY=nope
keelson-connection-refused|keelson -tc|KEELSON_API_URL=https://127.0.0.1:1/api/v1/
compare-none|keelson-compare
compare-help|keelson-compare -h
compare-help-long|keelson-compare --help
compare-unknown-option|keelson-compare --bogus a b
compare-min-change-missing|keelson-compare --min-change
compare-min-change-bad|keelson-compare --min-change abc a b
compare-html-missing|keelson-compare --html
compare-empty-side|keelson-compare FIXTURES/full32.ksnresult --
compare-missing-file|keelson-compare nothing.ksnresult FIXTURES/full32.ksnresult
compare-not-a-result|keelson-compare /etc/hostname FIXTURES/full32.ksnresult
compare-unwritable-export|keelson-compare --csv /nonexistent/x.csv FIXTURES/full32.ksnresult FIXTURES/full16.ksnresult
server-none|keelson-server
server-help|keelson-server --help
server-help-short|keelson-server -h
server-unknown-command|keelson-server frobnicate
server-unknown-option|keelson-server --bogus check
server-key-no-name|keelson-server --database sqlite:k.db key add
server-key-bad-quota|keelson-server --database sqlite:k.db key add someone --quota many
server-key-list-no-database|keelson-server --database sqlite:none.db key list
server-check-no-database|keelson-server --database sqlite:none.db check
server-bad-database-url|keelson-server --database mysql://x/y check
server-serve-no-certificate|keelson-server --database sqlite:none.db serve
server-serve-bad-listen|keelson-server --database sqlite:none.db serve --http --listen nowhere
server-serve-bad-workers|keelson-server --database sqlite:none.db serve --http --workers 0
server-result-hide-bad-id|keelson-server --database sqlite:none.db result hide abc
server-migrate-missing|keelson-server migrate --from sqlite:a.db
EOF
}

fixtures="$root/tests/results/data"

run_cli() {
  local build="$1" out="$2"
  mkdir -p "$out/cli"
  local name command settings
  while IFS='|' read -r name command settings; do
    fresh_run_dir
    local words
    read -r -a words <<<"${command//FIXTURES/$fixtures}"
    local extra=()
    [ -n "$settings" ] && read -r -a extra <<<"$settings"
    words[0]="$build/${words[0]}"
    capture "$out/cli/$name.txt" "${clean_env[@]}" "${extra[@]}" "${words[@]}"
  done < <(cli_table)
}

# --- A memory-display run, its report and its file -------------------------------------------

run_memory() {
  local build="$1" out="$2"
  local mask=mask_run
  mkdir -p "$out/run"
  local mode
  for mode in 640x480x32 640x480x16; do
    fresh_run_dir
    capture "$out/run/$mode.txt" "${clean_env[@]}" "${memory_env[@]}" KEELSON_SCREENMODE="$mode" \
      "$build/keelson" -y -nu -s "result.ksnresult"
    mask_run <"$run_dir/result.ksnresult" >"$out/run/$mode.ksnresult"
    # The -y run never overwrites: the second goes to a name beside the first.
    capture "$out/run/$mode-again.txt" "${clean_env[@]}" "${memory_env[@]}" \
      KEELSON_SCREENMODE="$mode" "$build/keelson" -y -nu -q -nm -nf -nb -nc -s "result.ksnresult"
    (cd "$run_dir" && ls) >"$out/run/$mode-files.txt"
  done
  # A save name that is a folder: refused, the chooser finds nobody to answer.
  fresh_run_dir
  capture "$out/run/save-to-folder.txt" "${clean_env[@]}" "${memory_env[@]}" \
    KEELSON_SCREENMODE=640x480x32 "$build/keelson" -y -nu -q -nm -nf -nb -nc -s /
}

# --- keelson-compare on the fixtures ---------------------------------------------------------

run_compare() {
  local build="$1" out="$2"
  mkdir -p "$out/compare"
  fresh_run_dir
  # Five runs a side, one figure moved on the second, so that verdicts are given.
  local i
  for i in 0 1 2 3 4; do
    awk -v rate="$(printf '%12.3f' "$((2400 + i))")" \
      'BEGIN { FS = OFS = "\t" } /^\(16, 16\)/ && !done { $4 = rate; done = 1 } { print }' \
      "$fixtures/full32.ksnresult" >"$run_dir/a$i.ksnresult"
    awk -v rate="$(printf '%12.3f' "$((4800 + i))")" \
      'BEGIN { FS = OFS = "\t" } /^\(16, 16\)/ && !done { $4 = rate; done = 1 } { print }' \
      "$fixtures/full32.ksnresult" >"$run_dir/b$i.ksnresult"
  done
  cp "$fixtures"/*.ksnresult "$run_dir/"
  local sides=(
    "pair|full32.ksnresult full16.ksnresult"
    "three|full32.ksnresult full16.ksnresult no-copy-tests.ksnresult"
    "sides|a0.ksnresult a1.ksnresult a2.ksnresult a3.ksnresult a4.ksnresult -- b0.ksnresult b1.ksnresult b2.ksnresult b3.ksnresult b4.ksnresult"
    "mixed|full32.ksnresult a1.ksnresult -- no-copy-tests.ksnresult full16.ksnresult"
  )
  local formats=(
    "text|"
    "min-change|--min-change 5"
    "html|--html -"
    "csv|--csv -"
    "json|--json -"
  )
  local side format sname files fname options
  for side in "${sides[@]}"; do
    IFS='|' read -r sname files <<<"$side"
    for format in "${formats[@]}"; do
      IFS='|' read -r fname options <<<"$format"
      local args=()
      [ -n "$options" ] && read -r -a args <<<"$options"
      local list=()
      read -r -a list <<<"$files"
      capture "$out/compare/$sname-$fname.txt" "${clean_env[@]}" "$build/keelson-compare" \
        "${args[@]}" "${list[@]}"
    done
    # Every export at once, into files.
    local list=()
    read -r -a list <<<"$files"
    capture "$out/compare/$sname-files.txt" "${clean_env[@]}" "$build/keelson-compare" \
      --html out.html --csv out.csv --json out.json "${list[@]}"
    local export
    for export in out.html out.csv out.json; do
      if [ -f "$run_dir/$export" ]; then
        mv "$run_dir/$export" "$out/compare/$sname-files-$export"
      fi
    done
  done
}

# --- Servers ---------------------------------------------------------------------------------

server_url=""
# Starts BUILD's keelson-server on DATABASE with the options given; sets server_url to its
# base (scheme, host and port).
start_server() {
  local build="$1" database="$2"
  shift 2
  : >"$work/server.err"
  (cd "$run_dir" && exec "${clean_env[@]}" "$build/keelson-server" --database "$database" serve \
    --listen 127.0.0.1:0 "$@" --log "$work/server.log" </dev/null >/dev/null 2>"$work/server.err") &
  server_pid=$!
  local tries=0
  # The line comes in pieces: wait until the address is followed by its path.
  while ! grep -q -E 'listening on https?://[^/ ]+/' "$work/server.err"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$server_pid" 2>/dev/null; then
      echo "$0: $build/keelson-server did not start:" >&2
      cat "$work/server.err" >&2
      exit 2
    fi
    sleep 0.05
  done
  server_url="$(sed -n -E 's|.*listening on (https?://[^/]+)/.*|\1|p' "$work/server.err" | head -n 1)"
}

stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

add_key() {
  local build="$1" database="$2"
  (cd "$run_dir" && "${clean_env[@]}" "$build/keelson-server" --database "$database" \
    key add tester 2>/dev/null)
}

https_server() {
  start_server "$1" "$2" --cert "$work/cert.pem" --key "$work/key.pem"
}

client_env() {
  local key="$1"
  echo "KEELSON_API_URL=$server_url/api/v1/" "KEELSON_CA_FILE=$work/cert.pem" \
    "KEELSON_CLIENT_KEY=$key" "KEELSON_RESULT_PAGE_URL=$server_url/Benchmark/Keelson/Result/"
}

# One database for both servers: the first build's client uploads two runs to it.
seed_database() {
  mkdir -p "$work/seed"
  fresh_run_dir
  local key
  key="$(add_key "$old" "sqlite:$work/seed/seed.db")"
  https_server "$old" "sqlite:$work/seed/seed.db"
  local mode settings
  for mode in 640x480x32 640x480x16; do
    read -r -a settings <<<"$(client_env "$key")"
    (cd "$run_dir" && "${clean_env[@]}" "${memory_env[@]}" KEELSON_SCREENMODE="$mode" \
      "${settings[@]}" "$old/keelson" -y -u -ns -q </dev/null >"$work/seed/$mode.out" 2>&1) || {
      echo "$0: seeding the database failed:" >&2
      cat "$work/seed/$mode.out" >&2
      exit 2
    }
  done
  stop_server
  echo "$key" >"$work/seed/key"
  # The two results' IDs, R1 and R2 in the requests below.
  "${clean_env[@]}" "$old/keelson-server" --database "sqlite:$work/seed/seed.db" result list |
    cut -f 1 >"$work/seed/ids"
  r1="$(sed -n 1p "$work/seed/ids")"
  r2="$(sed -n 2p "$work/seed/ids")"
  if [ -z "$r1" ] || [ -z "$r2" ]; then
    echo "$0: the seeded database does not hold two results" >&2
    exit 2
  fi
}

# The status line, the headers that matter and the body of one request.
request() {
  local file="$1" method="$2" path="$3"
  shift 3
  {
    echo "$method $path"
    local how=(-X "$method")
    [ "$method" = HEAD ] && how=(-I)
    curl -sS -i "${how[@]}" --max-time 60 --cacert "$work/cert.pem" "$@" "$server_url$path" 2>&1 |
      tr -d "\r" | grep -v -i -E "^date: " | mask_loopback || echo "(curl failed)"
  } >>"$file"
  echo >>"$file"
}

# R1 and R2 stand for the IDs of the seeded results.
with_ids() {
  sed -e "s/R1/$r1/g" -e "s/R2/$r2/g"
}

page_table() {
  cat <<'EOF'
GET /
GET /Benchmark/Keelson
GET /Benchmark/Keelson/
GET /Benchmark/Keelson/Results
GET /Benchmark/Keelson/Results?sort=date&order=desc
GET /Benchmark/Keelson/Results?sort=card&order=asc
GET /Benchmark/Keelson/Results?sort=processor
GET /Benchmark/Keelson/Results?sort=os&order=desc
GET /Benchmark/Keelson/Results?mode=640x480x16
GET /Benchmark/Keelson/Results?display=memory
GET /Benchmark/Keelson/Results?from=2000-01-01&to=2999-12-31
GET /Benchmark/Keelson/Results?id=R1&compare=few
GET /Benchmark/Keelson/Results?page=2
GET /Benchmark/Keelson/Results?sort=speed
GET /Benchmark/Keelson/Results?order=up
GET /Benchmark/Keelson/Results?mode=big
GET /Benchmark/Keelson/Results?display=wayland
GET /Benchmark/Keelson/Results?from=yesterday
GET /Benchmark/Keelson/Results?page=0
GET /Benchmark/Keelson/Results.csv
GET /Benchmark/Keelson/Results.csv?sort=card
GET /Benchmark/Keelson/Result/R1
GET /Benchmark/Keelson/Result/R2
GET /Benchmark/Keelson/Result/R1.json
GET /Benchmark/Keelson/Result/999
GET /Benchmark/Keelson/Result/abc
GET /Benchmark/Keelson/Compare
GET /Benchmark/Keelson/Compare?id=R1&id=R2
GET /Benchmark/Keelson/Compare?id=R1
GET /Benchmark/Keelson/Compare/R1,R2
GET /Benchmark/Keelson/Compare/R2,R1
GET /Benchmark/Keelson/Compare/R1,R2.json
GET /Benchmark/Keelson/Compare/R1,999
GET /Benchmark/Keelson/Compare/x
GET /Benchmark/Keelson/Downloads
GET /Benchmark/Keelson/Nothing
HEAD /Benchmark/Keelson/Results
POST /Benchmark/Keelson/Results
DELETE /Benchmark/Keelson/Result/R1
EOF
}

run_server() {
  local build="$1" out="$2"
  local mask=mask_dates
  mkdir -p "$out/server"
  fresh_run_dir
  cp "$work/seed/seed.db" "$run_dir/site.db"
  local key
  key="$(cat "$work/seed/key")"
  local database="sqlite:$run_dir/site.db"
  local pages="$out/server/pages.txt" api="$out/server/api.txt"
  : >"$pages"
  : >"$api"
  https_server "$build" "$database"
  local method path
  while read -r method path; do
    request "$pages" "$method" "$path"
  done < <(page_table | with_ids)

  local auth=(-u "Keelson_Linux_2.9:$key")
  local xml=(-H 'Content-Type: application/xml')
  request "$api" GET '/api/v1/BenchmarkCPU?Name=AMD%20EPYC&' "${auth[@]}"
  request "$api" GET '/api/v1/BenchmarkCPU?Name=Nothing&' "${auth[@]}"
  request "$api" GET '/api/v1/BenchmarkCPU?Name=AMD%20EPYC&'
  request "$api" GET '/api/v1/BenchmarkCPU?Name=AMD%20EPYC&' -u "Keelson_Linux_2.9:wrong-key"
  request "$api" GET '/api/v1/BenchmarkCPU?Name=AMD%20EPYC&' -u "Someone:$key"
  request "$api" GET '/api/v1/KeelsonResult' "${auth[@]}"
  request "$api" GET '/api/v1/NoSuchType' "${auth[@]}"
  request "$api" GET '/api/v1/' "${auth[@]}"
  request "$api" PUT '/api/v1/BenchmarkCPU' "${auth[@]}" "${xml[@]}" \
    --data-binary '<BenchmarkCPU><Name>Put CPU</Name></BenchmarkCPU>'
  request "$api" POST '/api/v1/BenchmarkCPU' "${auth[@]}" "${xml[@]}" \
    --data-binary $'<BenchmarkCPU>\n\t<Name>Test CPU</Name>\n</BenchmarkCPU>'
  request "$api" GET '/api/v1/BenchmarkCPU?Name=Test%20CPU&' "${auth[@]}"
  request "$api" POST '/api/v1/BenchmarkCPU' "${auth[@]}" "${xml[@]}" \
    --data-binary $'<BenchmarkCPU>\n\t<Name>Test CPU</Name>\n</BenchmarkCPU>'
  request "$api" POST '/api/v1/BenchmarkCPU' "${auth[@]}" "${xml[@]}" \
    --data-binary '<BenchmarkCPU><Name>Broken'
  request "$api" POST '/api/v1/BenchmarkCPU' "${auth[@]}" "${xml[@]}" \
    --data-binary '<BenchmarkBoard><Name>Other</Name></BenchmarkBoard>'
  request "$api" POST '/api/v1/BenchmarkCPU' "${auth[@]}" "${xml[@]}" --data-binary ''
  request "$api" POST '/api/v1/BenchmarkCPU' "${xml[@]}" \
    --data-binary '<BenchmarkCPU><Name>No key</Name></BenchmarkCPU>'
  request "$api" POST '/api/v1/KeelsonResult' "${auth[@]}" "${xml[@]}" \
    --data-binary '<KeelsonResult><Name>Half</Name></KeelsonResult>'
  request "$api" GET '/Benchmark/Keelson/Results' "${auth[@]}"
  stop_server

  # The server's commands on the same database.
  local commands=(
    "key-list|key list"
    "check|check"
    "result-list|result list"
    "result-hide|result hide R1"
    "result-hide-again|result hide R1"
    "result-list-hidden|result list --hidden"
    "result-unhide|result unhide R1"
    "result-hide-missing|result hide 999"
    "key-add-twice|key add tester"
    "key-revoke|key revoke tester"
    "key-revoke-again|key revoke tester"
    "key-revoke-unknown|key revoke nobody"
    "key-list-after|key list"
    "check-after|check"
  )
  local entry name words
  for entry in "${commands[@]}"; do
    IFS='|' read -r name words <<<"$entry"
    local list=()
    read -r -a list <<<"$(with_ids <<<"$words")"
    capture "$out/server/command-$name.txt" "${clean_env[@]}" "$build/keelson-server" \
      --database "$database" "${list[@]}"
  done
  # The key add of a second key prints the new key: mask it.
  sed -i -E 's/^[A-Za-z0-9_-]{40,}$/KEY/' "$out/server/command-key-add-twice.txt"

  # A hidden result on the pages.
  capture "$out/server/command-hide-for-pages.txt" "${clean_env[@]}" "$build/keelson-server" \
    --database "$database" result hide "$r2"
  https_server "$build" "$database"
  local hidden="$out/server/pages-hidden.txt"
  : >"$hidden"
  request "$hidden" GET /Benchmark/Keelson/Results
  request "$hidden" GET "/Benchmark/Keelson/Result/$r2"
  request "$hidden" GET "/Benchmark/Keelson/Compare/$r1,$r2"
  stop_server
  # The migration of the site into a new database.
  capture "$out/server/command-migrate.txt" "${clean_env[@]}" "$build/keelson-server" \
    migrate --from "$database" --to "sqlite:$run_dir/copy.db"
  capture "$out/server/command-migrate-check.txt" "${clean_env[@]}" "$build/keelson-server" \
    --database "sqlite:$run_dir/copy.db" check
}

# libcurl's own messages (level 4) and TLS records (level 7) depend on timing and on the
# connection, not on the program: left out, with the response's date and the lengths of
# bodies that carry measured figures.
filter_client_trace() {
  tr -d '\r' | awk '
    /^\([0-9]\) / { level = substr($0, 2, 1); text = substr($0, 5); drop = 0
      if (level == 7 && text ~ /^\[[0-9]+ bytes of (TLS|binary) data/) drop = 1
      if (level == 4 && text ~ /^( *Trying |Connected to |ALPN|TLSv|SSLv|SSL |Server certificate|subject|start date|expire date|subjectAltName|issuer|CAfile|CApath| +(subject|start date|expire date|subjectAltName|issuer|SSL certificate|CAfile|CApath)|using HTTP|Server auth using|Found bundle|Can not multiplex|Re-using existing|Connection #|We are completely|Mark bundle|old SSL session|Closing connection|Hostname .* was found|successfully set certificate|  CAfile|  CApath|Connection died|Failed to connect|connect to .* failed|Immediate connect fail|upload completely sent off|Connection cache is full|Send failure|Recv failure|schannel|Using Stream ID|Copying HTTP\/2|h2h3|HTTP\/2 )/) drop = 1
    }
    { if (!drop) print }
  ' | sed -E -e 's/^(\(7\) )?([Dd]ate: ).*/\1\2DATE/' -e 's/^(\(7\) )?(Content-Length: )[0-9]+$/\1\2N/I' \
    -e 's/(<([A-Za-z0-9_]+_s)>)[^<]*(<\/\2>)/\1N\3/g'
}

run_client() {
  local build="$1" out="$2"
  local mask=mask_run
  mkdir -p "$out/client"
  fresh_run_dir
  local key settings
  key="$(add_key "$build" "sqlite:$run_dir/client.db")"
  https_server "$build" "sqlite:$run_dir/client.db"
  read -r -a settings <<<"$(client_env "$key")"
  capture "$out/client/connection-test.txt" "${clean_env[@]}" "${settings[@]}" "$build/keelson" \
    -tc -d 7
  capture "$out/client/upload.txt" "${clean_env[@]}" "${memory_env[@]}" \
    KEELSON_SCREENMODE=640x480x32 "${settings[@]}" "$build/keelson" -y -u -s up.ksnresult -d 7
  mask_run <"$run_dir/up.ksnresult" >"$out/client/upload.ksnresult"
  # A wrong key: refused, not tried again.
  read -r -a settings <<<"$(client_env "wrong-key")"
  capture "$out/client/upload-wrong-key.txt" "${clean_env[@]}" "${memory_env[@]}" \
    KEELSON_SCREENMODE=640x480x16 "${settings[@]}" "$build/keelson" -y -u -ns -nm -nf -nb -nc \
    -nr -d 3
  stop_server
  local file
  for file in "$out"/client/*.txt; do
    filter_client_trace <"$file" | sed -e "s|$work|WORK|g" >"$file.filtered"
    mv "$file.filtered" "$file"
  done
}

# --- Both builds -----------------------------------------------------------------------------

echo "seeding the database with $old ..." >&2
seed_database
for side in old new; do
  build="$old"
  [ "$side" = new ] && build="$new"
  echo "running $build ..." >&2
  out="$work/$side"
  run_cli "$build" "$out"
  run_memory "$build" "$out"
  run_compare "$build" "$out"
  run_server "$build" "$out"
  run_client "$build" "$out"
done

if diff -r -u "$work/old" "$work/new" >"$work/differences"; then
  echo "no difference between $old and $new" >&2
  exit 0
fi
sed -e "s|$work/old|OLD|g" -e "s|$work/new|NEW|g" "$work/differences"
echo "$old and $new differ (above)" >&2
exit 1
