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

build=${1:-build}
runs=${RUNS:-7}
here=$(cd "$(dirname "$0")" && pwd)
cli="$build/bin/zorvek-cli"
db="$build/bin/pavix.px"
[ -x "$cli" ] || { echo "build zorvek-cli first ($cli)" >&2; exit 1; }
[ -f "$db" ] || { echo "build the segment database first ($db: target segment_database)" >&2; exit 1; }
for tool in nginx python3 farm-bench; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
cli=$(cd "$(dirname "$cli")" && pwd)/zorvek-cli
db=$(cd "$(dirname "$db")" && pwd)/pavix.px

work=$(mktemp -d)
. "$here/loopback_nginx.sh"
cleanup() {
  stop_loopback_nginx "$work"
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

pick_loopback_port
python3 "$here/e2e_bench_pages.py" "$work/www" "$work/keywords.txt" "$base"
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
