#!/usr/bin/env bash
# slapd-start.sh DIR [--bulk N]: starts a private OpenLDAP server for the tests, its configuration and
# database in DIR (created), loaded with tests/fixtures/ldap. It listens on port 389 of the first free
# loopback address from 127.0.0.2 on. Prints that address; DIR/address and DIR/slapd.pid hold the
# address and the server's pid for slapd-stop.sh. --bulk N adds the organisation Bulk whose unit PC
# holds N computers.
set -euo pipefail
dir=$1; shift
bulk=0
if [ "${1:-}" = "--bulk" ]; then bulk=$2; fi
root=$(cd "$(dirname "$0")/.." && pwd)
fixtures="$root/tests/fixtures/ldap"

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rm -rf "$dir/db" && mkdir -p "$dir/db"
cat >"$dir/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
include $fixtures/directory.schema
pidfile $dir/slapd.pid
argsfile $dir/slapd.args
modulepath /usr/lib/ldap
moduleload back_mdb
# Nothing but binding without credentials: a refused bind leaves the search refused.
require authc
database mdb
maxsize 268435456
suffix "dc=corp,dc=local"
directory $dir/db
index objectClass eq
index sAMAccountName eq
# The bulk organisation is searched whole; the server's default limit would stop at 500 entries.
limits users size=unlimited time=unlimited
access to attrs=userPassword by anonymous auth by * none
access to * by users read by * none
CONF

hash=$(slappasswd -s reader-pass)
{
  sed "s|@READER_PASSWORD@|$hash|" "$fixtures/entries.ldif"
  echo
  if [ "$bulk" -gt 0 ]; then
    printf 'dn: ou=Bulk,dc=corp,dc=local\nobjectClass: organizationalUnit\nou: Bulk\n\n'
    printf 'dn: ou=PC,ou=Bulk,dc=corp,dc=local\nobjectClass: organizationalUnit\nou: PC\n\n'
    seq -f '%05g' 1 "$bulk" | awk '{
      printf "dn: cn=WS-%s,ou=PC,ou=Bulk,dc=corp,dc=local\nobjectClass: computer\n", $1
      printf "cn: WS-%s\nsAMAccountName: WS-%s$\ndescription: workstation %s\n\n", $1, $1, $1 }'
  fi
} >"$dir/entries.ldif"
slapadd -q -f "$dir/slapd.conf" -l "$dir/entries.ldif" >"$dir/slapadd.log" 2>&1 || {
  cat "$dir/slapadd.log" >&2; exit 1; }

# Several test runs may share the machine: take the first address whose port 389 can be bound.
for n in $(seq 2 254); do
  address="127.0.0.$n"
  rm -f "$dir/slapd.pid"
  if slapd -f "$dir/slapd.conf" -h "ldap://$address:389/" >"$dir/slapd.log" 2>&1; then
    for _ in $(seq 100); do [ -s "$dir/slapd.pid" ] && break; sleep 0.05; done
    for _ in $(seq 100); do
      if ldapsearch -x -LLL -H "ldap://$address:389/" -D "cn=reader,dc=corp,dc=local" -w reader-pass \
           -b "dc=corp,dc=local" -s base dn >/dev/null 2>&1; then
        echo "$address" >"$dir/address"
        echo "$address"
        exit 0
      fi
      sleep 0.05
    done
    kill "$(cat "$dir/slapd.pid")" 2>/dev/null || true
    echo "slapd-start: the server on $address does not answer" >&2
    exit 1
  fi
done
echo "slapd-start: no loopback address was free for port 389" >&2
exit 1
