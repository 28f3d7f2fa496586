#!/bin/bash
# `zorvek-cli restore` of a 1,000,000-row session on a PostgreSQL server
# (a throwaway cluster on a Unix socket): wall time and the process's peak
# resident memory, printing to /dev/null, three times.
#
#   bench/pg_restore_bench.sh [build directory]     (default: build)
#
# The rows are made by the server itself (generate_series), each page's
# numbers in descending order as pages often have them, in the tables that
# zorvek-cli sets up.
set -euo pipefail

build=${1:-build}
cli="$build/bin/zorvek-cli"
[ -x "$cli" ] || { echo "build zorvek-cli first ($cli)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is not installed (/usr/bin/time)" >&2; exit 1; }
cli=$(cd "$(dirname "$cli")" && pwd)/zorvek-cli
rows=1000000

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_work
start_loopback_postgres

cat >"$work/settings.ini" <<INI
[network]
cookieFile =
[session]
file = $work/spool.sqlite
url = $url
INI
"$cli" --settings "$work/settings.ini" sessions >/dev/null  # sets up the tables
"$pgbin/psql" -q -v ON_ERROR_STOP=1 "$url" <<SQL
INSERT INTO zorvek_sessions (name, created_at) VALUES ('big', 0);
INSERT INTO zorvek_runs (session_id, mode, inputs, page_range, started_at, ended_at, ending)
  SELECT id, 'navigation', 'http://127.0.0.1/list_{page}.html', '1-50000 step 1', 0, 1, 'completed'
    FROM zorvek_sessions WHERE name = 'big';
INSERT INTO zorvek_rows (session_id, run_id, sequence, found, number, type, province, city, source_url)
  SELECT s.id, r.id, n::text, n, (13800000000 + (n / 20) * 20 + 19 - n % 20)::text, '中国移动', '广东', '广州',
         'http://127.0.0.1/list_' || (n / 20) || '.html'
    FROM zorvek_sessions s JOIN zorvek_runs r ON r.session_id = s.id, generate_series(1, $rows) n
   WHERE s.name = 'big';
-- What the server's autovacuum does within a minute of so many new rows:
-- without it the planner takes the session for a few rows.
ANALYZE zorvek_rows;
SQL

echo "restore of a $rows-row session from PostgreSQL; $(nproc) cores"
for round in 1 2 3; do
  /usr/bin/time -f '%e %M %U %S' -o "$work/time" "$cli" --settings "$work/settings.ini" restore --session big >"$work/out"
  read -r seconds kib user system <"$work/time"
  printf 'round %d: %6.2f s  CPU %5.2f s  peak RSS %6.1f MiB  %d rows printed\n' "$round" "$seconds" \
    "$(echo "$user + $system" | bc -l)" \
    "$(echo "$kib / 1024" | bc -l)" "$(wc -l <"$work/out")"
done
