#!/bin/sh
# What recording costs a fast run: zorvek-cli navigate --list-only over 2,000
# list pages of 30 KB (nginx on loopback) with the session file on against
# off ([session] file empty), the two runs in turn, by farm-bench (wall and
# CPU per run, and the ratio on/off pair by pair).
#
#   bench/list_only_session_bench.sh [build directory]     (default: build)
#   RUNS=7   runs of each
# Figures only: nothing here passes or fails on a time.
set -eu

runs=${RUNS:-7}
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_needs nginx python3 farm-bench
bench_cli "${1:-build}"

bench_work
bench_list_pages
start_loopback_nginx "$work" "$work/www" ""

for store in on off; do
  file=""
  [ "$store" = on ] && file="$work/session.sqlite"
  cat >"$work/$store.ini" <<INI
[database]
file = $db
[network]
cookieFile = $work/cookies.txt
[session]
file = $file
keepDays = 0
INI
done

command_for() {  # command_for on|off: one list-only run, its output to /dev/null (paths hold no blanks)
  echo "$cli --settings $work/$1.ini navigate --template $base/list/{page}.html --start 1 --end 2000 --list-only >/dev/null 2>&1"
}

echo "machine: $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "list-only: 2,000 pages of 30 KB from nginx on $base; A = session file on, B = off"
farm-bench -n "$runs" --warmup 1 --timeout 900 --vs "sh -c '$(command_for off)'" -- sh -c "$(command_for on)"
echo "rows stored by the last run on: $(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('select count(*) from rows where session_id=(select max(id) from sessions)').fetchone()[0])" "$work/session.sqlite")"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
