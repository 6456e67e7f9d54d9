#!/usr/bin/env bash
# scripts/with-postgres.sh COMMAND [ARGS...]
#
# Runs COMMAND with a PostgreSQL 15 server of its own: a cluster made by
# initdb in a new temporary directory, listening only on a Unix socket in
# that directory (no TCP), trust authentication for local connections.
# COMMAND sees the connection in the environment:
#
#   PGHOST        the socket's directory        PGPORT   the port in its name
#   PGUSER        the cluster's superuser       PGDATABASE  a database "bookdb"
#   BOOKDB_TEST_PGHOST  the same directory: the tests that need a server
#                       fail, not skip, without it
#
# The server is stopped and the directory removed when COMMAND ends, however
# it ends (also on an error or a signal); the script exits with COMMAND's
# status.  As root, the server runs as the user "postgres" (Debian's
# package makes it; initdb refuses root), else as the calling user.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }

bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
for b in initdb pg_ctl; do
  [ -x "$bin/$b" ] || { echo "$0: $bin/$b not found (install postgresql-15)" >&2; exit 1; }
done

as_user=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  id -u "$owner" >/dev/null 2>&1 || { echo "$0: no user $owner to run the server as" >&2; exit 1; }
  as_user=(runuser -u "$owner" --)
fi

dir=$(mktemp -d /tmp/bookdb-pg.XXXXXX)
chmod 755 "$dir"
[ ${#as_user[@]} -eq 0 ] || chown "$owner" "$dir"
data=$dir/data
port=${PG_TEST_PORT:-5432}

stop() {
  local status=$?
  if [ -f "$data/postmaster.pid" ]; then
    "${as_user[@]}" "$bin/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  exit "$status"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

"${as_user[@]}" "$bin/initdb" -D "$data" -U "$owner" -A trust -E UTF8 --locale=C.UTF-8 \
  --no-sync >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
# listen_addresses='' : the socket only.  fsync off: a test cluster that is
# thrown away after the run needs no durability of its own.
"${as_user[@]}" "$bin/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 \
  -o "-c listen_addresses='' -c unix_socket_directories='$dir' -p $port -c fsync=off \
      -c max_connections=50" start >/dev/null \
  || { cat "$dir/server.log" >&2; exit 1; }
"${as_user[@]}" "$bin/createdb" -h "$dir" -p "$port" -U "$owner" bookdb

export PGHOST=$dir PGPORT=$port PGUSER=$owner PGDATABASE=bookdb BOOKDB_TEST_PGHOST=$dir
unset PGPASSWORD PGSERVICE PGHOSTADDR
status=0
"$@" || status=$?
exit "$status"
