#!/bin/sh
# What recording costs a fast run: zorvek-cli navigate --list-only over 2,000
# list pages of 30 KB (nginx on loopback) with the session file on against
# off ([session] file empty), the two runs in turn, timed by /usr/bin/time
# (wall and CPU per run, and the ratio on/off pair by pair, so that a drift
# of the machine's speed during the runs touches both sides alike).
#
#   bench/list_only_session_bench.sh [build directory]     (default: build)
#   RUNS=7   runs of each
# Figures only: nothing here passes or fails on a time.
set -eu

runs=${RUNS:-7}
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_needs nginx python3 /usr/bin/time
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
echo "list-only: 2,000 pages of 30 KB from nginx on $base; on = session file on, off = off"
pairs="$work/pairs.txt"
: >"$pairs"
i=0
while [ "$i" -le "$runs" ]; do  # run 0 warms the caches and is not counted
  line=""
  for store in on off; do
    /usr/bin/time -f '%e %U %S' -o "$work/time.txt" sh -c "$(command_for "$store")"
    line="$line $(cat "$work/time.txt")"
  done
  [ "$i" -gt 0 ] && echo "$line" >>"$pairs"
  i=$((i + 1))
done
python3 - "$pairs" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1]) if line.strip()]
def spread(values):
    return f"median {statistics.median(values):.3f}  min {min(values):.3f}  max {max(values):.3f}"
on_wall = [r[0] for r in rows]; on_cpu = [r[1] + r[2] for r in rows]
off_wall = [r[3] for r in rows]; off_cpu = [r[4] + r[5] for r in rows]
print(f"runs of each: {len(rows)}")
print(f"on   wall s  {spread(on_wall)}   cpu s  {spread(on_cpu)}")
print(f"off  wall s  {spread(off_wall)}   cpu s  {spread(off_cpu)}")
print(f"on/off wall, pair by pair: {spread([a / b for a, b in zip(on_wall, off_wall)])}")
print(f"on/off cpu,  pair by pair: {spread([a / b for a, b in zip(on_cpu, off_cpu) if b > 0])}")
PY
echo "rows stored by the last run on: $(python3 -c "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('select count(*) from rows where session_id=(select max(id) from sessions)').fetchone()[0])" "$work/session.sqlite")"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
