#!/bin/bash
# A campaign shared through the server's work queue, over 2,000 list pages
# (nginx on loopback, 30 KB each, five numbers a page), worked on by 1, 2 and
# 4 processes: the starter (navigate --share-work) and joiners (join). One
# process on the SQLite session file over the same pages is the baseline.
#
#   bench/campaign_bench.sh [build directory]     (default: build)
#
# Prints for each run the wall time (until every process ends), pages per
# second, the processes' CPU time per page (user + system, summed), the
# exchanges with the server per page (waits on it, as the processes count
# them), the server's CPU time per page (all its processes, the ended ones
# included), the server's transactions per page (pg_stat_database, every client
# of the benchmark's database), the pages fetched more than once (from
# nginx's access log) and the rows the session holds afterwards.
set -euo pipefail

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_needs nginx python3 bc /usr/bin/time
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

# The server's CPU time so far, in clock ticks: the postmaster's own and its
# ended children's (which it waited for), and its children's still running.
server_ticks() {
  local main
  main=$(head -1 "$pg/data/postmaster.pid")
  {
    awk '{ print $14 + $15 + $16 + $17 }' "/proc/$main/stat"
    for child in $(pgrep -P "$main"); do awk '{ print $14 + $15 }' "/proc/$child/stat" 2>/dev/null || true; done
  } | awk '{ s += $1 } END { print s }'
}

report() {  # NAME SECONDS TRANSACTIONS INI SESSION [SERVER-TICKS]
  local name=$1 seconds=$2 trips=$3 ini=$4 session=$5 server=${6:-}
  local twice stored cpu exchanges
  twice=$(awk '{print $7}' "$work/logs/access.log" | sort | uniq -d | wc -l)
  stored=$("$cli" --settings "$ini" restore --session "$session" | wc -l)
  cpu=$(cat "$work"/*.cpu | awk -v pages=$pages '{ s += $1 + $2 } END { printf "%.3f", s * 1000 / pages }')
  exchanges=$({ cat "$work"/*.err 2>/dev/null || true; } | awk -v pages=$pages '/exchanges with the server/ { s += $(NF - 4) }
    END { if (s) printf "%.2f", s / pages; else printf "-" }')
  rm -f "$work"/*.cpu "$work"/*.err
  [ -n "$server" ] && server=$(echo "$server * 1000 / $(getconf CLK_TCK) / $pages" | bc -l | xargs printf '%.3f')
  printf '%-12s %6.2f s %7.1f pages/s %6s ms CPU/page %6s server ms/page %5s exchanges/page %5s transactions/page %3d fetched twice %6d rows\n' \
    "$name" "$seconds" "$(echo "$pages / $seconds" | bc -l)" "$cpu" "${server:--}" "$exchanges" "$trips" "$twice" "$stored"
}

now() { date +%s.%N; }

echo "$pages list pages, 10,000 numbers; $(nproc) cores"
sqlite_ini=$(bench_settings sqlite)
for round in $(seq "${ROUNDS:-3}"); do
  : >"$work/logs/access.log"
  start=$(now)
  /usr/bin/time -f "%U %S" -o "$work/file.cpu" \
    "$cli" --settings "$sqlite_ini" navigate --template "$base/list/{page}.html" --start 1 --end $pages \
    --list-only --pause-every 0 --session "file-$round" >"$work/file.out" 2>/dev/null
  report sqlite-one "$(echo "$(now) - $start" | bc -l)" - "$sqlite_ini" "file-$round"

  for workers in 1 2 4; do
    session="campaign-$workers-$round"
    : >"$work/logs/access.log"
    for w in $(seq "$workers"); do bench_settings "w$w" "$url" >/dev/null; done
    before=$(transactions)
    ticks=$(server_ticks)
    start=$(now)
    /usr/bin/time -f "%U %S" -o "$work/w1.cpu" \
      "$cli" --settings "$work/w1.ini" --verbose navigate --share-work --template "$base/list/{page}.html" \
      --start 1 --end $pages --list-only --pause-every 0 --session "$session" >"$work/w1.out" 2>"$work/w1.err" &
    # The joiners come once the campaign is on the server.
    until "$psql" -X -A -t -d "$url" -c "SELECT 1 FROM zorvek_campaigns WHERE session_name = '$session'" 2>/dev/null |
        grep -q 1; do sleep 0.05; done
    for w in $(seq 2 "$workers"); do
      /usr/bin/time -f "%U %S" -o "$work/w$w.cpu" \
        "$cli" --settings "$work/w$w.ini" --verbose join --session "$session" >"$work/w$w.out" 2>"$work/w$w.err" &
    done
    wait
    seconds=$(echo "$(now) - $start" | bc -l)
    # Each process's server connection has ended by now: its CPU is the postmaster's children's.
    ticks=$(($(server_ticks) - ticks))
    trips=$(printf '%.2f' "$(echo "($(transactions) - $before) / $pages" | bc -l)")
    report "campaign-$workers" "$seconds" "$trips" "$work/w1.ini" "$session" "$ticks"
  done
done
