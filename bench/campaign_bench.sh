#!/bin/bash
# A campaign shared through the server's work queue, over 2,000 list pages
# (nginx on loopback, 30 KB each, five numbers a page), worked on by 1, 2 and
# 4 processes: the starter (navigate --share-work) and joiners (join). One
# process on the SQLite session file over the same pages is the baseline.
#
#   bench/campaign_bench.sh [build directory]     (default: build)
#
# Prints for each run the wall time (until every process ends), pages per
# second, the server's transactions per page (pg_stat_database, every
# client of the benchmark's database), the pages fetched more than once (from
# nginx's access log) and the rows the session holds afterwards.
set -euo pipefail

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_needs nginx python3 bc
bench_cli "${1:-build}"
pages=2000

bench_work
start_loopback_postgres
psql=$pgbin/psql

bench_list_pages
start_loopback_nginx "$work" "$work/www" "access_log $work/logs/access.log;"

transactions() {
  "$psql" -X -A -t -d "$url" -c "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = 'postgres'"
}

report() {  # NAME SECONDS TRANSACTIONS INI SESSION OUT...
  local name=$1 seconds=$2 trips=$3 ini=$4 session=$5
  shift 5
  local twice stored
  twice=$(awk '{print $7}' "$work/logs/access.log" | sort | uniq -d | wc -l)
  stored=$("$cli" --settings "$ini" restore --session "$session" | wc -l)
  printf '%-14s %7.2f s  %7.1f pages/s  %5s transactions/page  %3d fetched twice  %6d rows stored\n' \
    "$name" "$seconds" "$(echo "$pages / $seconds" | bc -l)" "$trips" "$twice" "$stored"
}

now() { date +%s.%N; }

echo "$pages list pages, 10,000 numbers; $(nproc) cores"
sqlite_ini=$(bench_settings sqlite)
for round in 1 2 3; do
  : >"$work/logs/access.log"
  start=$(now)
  "$cli" --settings "$sqlite_ini" navigate --template "$base/list/{page}.html" --start 1 --end $pages \
    --list-only --pause-every 0 --session "file-$round" >"$work/file.out" 2>/dev/null
  report sqlite-one "$(echo "$(now) - $start" | bc -l)" - "$sqlite_ini" "file-$round" "$work/file.out"

  for workers in 1 2 4; do
    session="campaign-$workers-$round"
    : >"$work/logs/access.log"
    for w in $(seq "$workers"); do bench_settings "w$w" "$url" >/dev/null; done
    before=$(transactions)
    start=$(now)
    "$cli" --settings "$work/w1.ini" navigate --share-work --template "$base/list/{page}.html" --start 1 \
      --end $pages --list-only --pause-every 0 --session "$session" >"$work/w1.out" 2>/dev/null &
    # The joiners come once the campaign is on the server.
    until "$psql" -X -A -t -d "$url" -c "SELECT 1 FROM zorvek_campaigns WHERE session_name = '$session'" 2>/dev/null |
        grep -q 1; do sleep 0.05; done
    for w in $(seq 2 "$workers"); do
      "$cli" --settings "$work/w$w.ini" join --session "$session" >"$work/w$w.out" 2>/dev/null &
    done
    wait
    seconds=$(echo "$(now) - $start" | bc -l)
    trips=$(printf '%.2f' "$(echo "($(transactions) - $before) / $pages" | bc -l)")
    report "campaign-$workers" "$seconds" "$trips" "$work/w1.ini" "$session" "$work"/w*.out
  done
done
