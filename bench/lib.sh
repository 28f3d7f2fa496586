# What the benchmark scripts share (sourced, not run): the programs they time,
# a work folder that goes away with its servers, the list pages nginx serves
# and the settings files of zorvek-cli. Sourcing it also sources
# loopback_nginx.sh and loopback_postgres.sh, and sets `here`, the folder of
# the scripts.
#
#   bench_needs TOOL...
#     Exits unless every TOOL is on PATH.
#   bench_cli BUILD
#     Sets `cli` (BUILD's zorvek-cli) and `db` (the segment database beside
#     it) to absolute paths; exits when either is missing.
#   bench_work
#     Sets `work` to a new folder (mktemp -d) and sets the trap that,
#     on the way out, stops nginx and PostgreSQL where they started and
#     removes the folder.
#   bench_list_pages
#     Picks the loopback port (`port`, `base`) and writes the pages of
#     e2e_bench_pages.py under $work/www (list pages /list/N.html) and the
#     keyword file $work/keywords.txt, for start_loopback_nginx.
#   bench_settings NAME [URL]
#     Writes $work/NAME.ini (segment database, no cookie file, session file
#     $work/NAME.sqlite, session server URL) and prints its path.

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/loopback_nginx.sh
. "$here/loopback_nginx.sh"
# shellcheck source=bench/loopback_postgres.sh
. "$here/loopback_postgres.sh"

bench_needs() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
  done
}

bench_cli() {
  cli="$1/bin/zorvek-cli"
  db="$1/bin/pavix.px"
  [ -x "$cli" ] || { echo "build zorvek-cli first ($cli)" >&2; exit 1; }
  [ -f "$db" ] || { echo "build the segment database first ($db: target segment_database)" >&2; exit 1; }
  cli=$(cd "$(dirname "$cli")" && pwd)/zorvek-cli
  db=$(cd "$(dirname "$db")" && pwd)/pavix.px
}

bench_cleanup() {
  stop_loopback_nginx "$work"
  stop_loopback_postgres
  rm -rf "$work"
}

bench_work() {
  work=$(mktemp -d)
  trap bench_cleanup EXIT INT TERM
}

bench_list_pages() {
  pick_loopback_port
  python3 "$here/e2e_bench_pages.py" "$work/www" "$work/keywords.txt" "$base"
}

bench_settings() {
  cat >"$work/$1.ini" <<INI
[database]
file = $db
[network]
cookieFile =
[session]
file = $work/$1.sqlite
url = ${2:-}
INI
  echo "$work/$1.ini"
}
