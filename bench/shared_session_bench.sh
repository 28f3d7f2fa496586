#!/bin/bash
# One campaign on a shared PostgreSQL session against one process on the
# SQLite session file, over the same 2,000 list pages (nginx on loopback, 30 KB
# each, five numbers a page: 10,000 numbers).
#
#   bench/shared_session_bench.sh [build directory]     (default: build)
#
# Runs, each three times with a session of its own:
#   sqlite-one     one process, pages 1-2000, session in an SQLite file
#   pg-one         one process, pages 1-2000, session on the server
#   pg-two-split   two processes at once, pages 1-1000 and 1001-2000
#   pg-two-overlap two processes at once, both over pages 1-2000
# and prints for each the wall time (until both processes end), the rows
# printed per second, the numbers printed by both processes ("duplicates",
# aim 0), and the rows the session holds afterwards (restore).
#
# The server is a cluster made by initdb in a temporary folder (as the
# postgres user when run as root), on a Unix socket only.
set -euo pipefail

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_needs nginx python3
bench_cli "${1:-build}"

bench_work
start_loopback_postgres

bench_list_pages
start_loopback_nginx "$work" "$work/www"

sqlite_ini=$(bench_settings sqlite)
pg_ini_a=$(bench_settings pg-a "$url")
pg_ini_b=$(bench_settings pg-b "$url")

navigate() {  # SETTINGS SESSION FIRST LAST OUT
  "$cli" --settings "$1" navigate --template "$base/list/{page}.html" --start "$3" --end "$4" \
    --list-only --pause-every 0 --session "$2" >"$5" 2>/dev/null
}

report() {  # NAME SECONDS SETTINGS SESSION OUT...
  local name=$1 seconds=$2 ini=$3 session=$4
  shift 4
  local rows duplicates stored
  rows=$(cat "$@" | wc -l)
  duplicates=$(cut -f2 "$@" | sort | uniq -d | wc -l)
  stored=$("$cli" --settings "$ini" restore --session "$session" | wc -l)
  printf '%-15s %7.2f s  %7d rows printed  %8.0f rows/s  %3d duplicates  %6d rows stored\n' \
    "$name" "$seconds" "$rows" "$(echo "$rows / $seconds" | bc -l)" "$duplicates" "$stored"
}

now() { date +%s.%N; }
elapsed() { echo "$(now) - $1" | bc -l; }

echo "2,000 list pages, 10,000 numbers; $(nproc) cores"
for round in 1 2 3; do
  start=$(now)
  navigate "$sqlite_ini" "one-$round" 1 2000 "$work/one.out"
  report sqlite-one "$(elapsed "$start")" "$sqlite_ini" "one-$round" "$work/one.out"

  start=$(now)
  navigate "$pg_ini_a" "pg-one-$round" 1 2000 "$work/one.out"
  report pg-one "$(elapsed "$start")" "$pg_ini_a" "pg-one-$round" "$work/one.out"

  start=$(now)
  navigate "$pg_ini_a" "split-$round" 1 1000 "$work/a.out" &
  navigate "$pg_ini_b" "split-$round" 1001 2000 "$work/b.out" &
  wait
  report pg-two-split "$(elapsed "$start")" "$pg_ini_a" "split-$round" "$work/a.out" "$work/b.out"

  start=$(now)
  navigate "$pg_ini_a" "overlap-$round" 1 2000 "$work/a.out" &
  navigate "$pg_ini_b" "overlap-$round" 1 2000 "$work/b.out" &
  wait
  report pg-two-overlap "$(elapsed "$start")" "$pg_ini_a" "overlap-$round" "$work/a.out" "$work/b.out"
done
