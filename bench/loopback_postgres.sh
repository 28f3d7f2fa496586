# A throwaway PostgreSQL cluster for the benchmark scripts (sourced, not run).
#
#   start_loopback_postgres
#     Makes a cluster with initdb in a new folder under /tmp (as the postgres
#     user when run as root), listening on a Unix socket in that folder only,
#     and sets `pg` (the folder), `pgbin` (the server's programs) and `url`
#     (a libpq URL of its postgres database).
#   stop_loopback_postgres
#     Stops it and removes the folder (safe to call when it never started).

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- sh -c "cd /tmp && $*"; else sh -c "$*"; fi
}

start_loopback_postgres() {
  pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | tail -1)
  [ -x "$pgbin/initdb" ] || { echo "the PostgreSQL server is not installed (scripts/setup)" >&2; exit 1; }
  pg=$(mktemp -d /tmp/zvpg-XXXXXX)
  [ "$(id -u)" -eq 0 ] && chown postgres: "$pg"
  as_owner "$pgbin/initdb --no-sync --auth=trust --username=zorvek --encoding=UTF8 --locale=C -D $pg/data" >/dev/null
  as_owner "$pgbin/pg_ctl -w -D $pg/data -l $pg/server.log -o \"-k $pg -c listen_addresses=\" start" >/dev/null
  url="postgresql://zorvek@/postgres?host=$pg"
}

stop_loopback_postgres() {
  [ -n "${pg:-}" ] || return 0
  as_owner "$pgbin/pg_ctl -D $pg/data -m immediate stop" >/dev/null 2>&1 || true
  rm -rf "$pg"
}
