#!/usr/bin/env bash
# The ODBC side of the library tests and benchmarks, all under DIR:
#   odbc-fixture.sh start DIR   a PostgreSQL cluster (scripts/pg-cluster), its roles and the
#                               database "other", the drivers in DIR/sys/odbcinst.ini
#                               (ODBCSYSINI=DIR/sys) and the data sources in DIR/odbc.ini (ODBCINI)
#   odbc-fixture.sh stop DIR
# Roles: "tallix" with the password in DIR/password (it holds ";DATABASE=other", so a
# connection string that lets a value add keys lands in the database "other"), and "clerk",
# trusted by the server. Data sources: atx_pg (no stored login, database "other" unless the
# connection string names another), atx_pg_trusted (login clerk), atx_pg_admin (superuser),
# atx_sqlite (the SQLite ODBC driver, DIR/other.db unless the string names another file),
# atx_pg_proxy (as atx_pg, through the port in DIR/proxy-port, where a fault test runs pg_proxy).
set -euo pipefail
command=${1:?usage: odbc-fixture.sh start|stop DIR}
dir=${2:?usage: odbc-fixture.sh start|stop DIR}
top=$(cd "$(dirname "$0")/../.." && pwd)
case "$dir" in /*) ;; *) dir=$PWD/$dir ;; esac
password='s3cr;DATABASE=other'

case "$command" in
  start)
    mkdir -p "$dir"
    port=$("$top/scripts/pg-cluster" start "$dir/pg")
    psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$dir/pg/sock" -p "$port" -U postgres -d postgres)
    "${psql[@]}" <<SQL
CREATE ROLE tallix LOGIN CREATEDB PASSWORD '${password}';
CREATE ROLE clerk LOGIN CREATEDB;
CREATE DATABASE other OWNER tallix;
SQL
    printf '%s' "$password" >"$dir/password"
    proxy_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
    echo "$proxy_port" >"$dir/proxy-port"
    odbclib=/usr/lib/x86_64-linux-gnu/odbc
    mkdir -p "$dir/sys"
    : >"$dir/sys/odbc.ini"
    cat >"$dir/sys/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Driver=$odbclib/psqlodbcw.so
DontDLClose=1

[SQLite3]
Driver=$odbclib/libsqlite3odbc.so
DontDLClose=1
INI
    cat >"$dir/odbc.ini" <<INI
[atx_pg]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$port
Database=other

[atx_pg_trusted]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$port
Database=other
Username=clerk

[atx_pg_admin]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$port
Database=postgres
Username=postgres

[atx_pg_proxy]
Driver=PostgreSQL Unicode
Servername=127.0.0.1
Port=$proxy_port
Database=other

[atx_sqlite]
Driver=SQLite3
Database=$dir/other.db
Timeout=60000
INI
    echo "$port"
    ;;
  stop)
    "$top/scripts/pg-cluster" stop "$dir/pg"
    ;;
  *)
    echo "usage: odbc-fixture.sh start|stop DIR" >&2
    exit 2
    ;;
esac
