#!/usr/bin/env bash
# slapd-bench.sh BUILD_DIR [QUERIES]: the directory query benchmark. Run inside with-slapd.sh --bulk 5000
# (and with-wine.sh): times the add-in's two queries, then ldapsearch making the same searches.
set -euo pipefail
build=$(cd "$1" && pwd)
queries=${2:-50}
here=$(cd "$(dirname "$0")" && pwd)
server=${V8UZI_LDAP_SERVER:?run through with-slapd.sh}

(cd "$build" && "$here/wine-run.sh" ./LdapBench.exe "$queries")

# ldapsearch: the same conversation (simple bind, subtree search with aliases always dereferenced).
reference() {
  local label=$1 count=$2; shift 2
  local lines start end
  lines=$(ldapsearch -x -LLL -o ldif-wrap=no -H "ldap://$server:389/" -D "cn=reader,dc=corp,dc=local" \
    -w reader-pass -s sub -a always "$@" | grep -c '^dn:' || true)
  start=$(date +%s%N)
  for _ in $(seq "$count"); do
    ldapsearch -x -LLL -o ldif-wrap=no -H "ldap://$server:389/" -D "cn=reader,dc=corp,dc=local" \
      -w reader-pass -s sub -a always "$@" >/dev/null
  done
  end=$(date +%s%N)
  LC_ALL=C awk -v l="$label" -v ns=$((end - start)) -v n="$count" -v e="$lines" \
    'BEGIN { printf "%-48s %8.2f ms/query  (%d queries, %d entries each)\n", l, ns / n / 1e6, n, e }'
}
reference "ldapsearch user details (7 attributes)" "$queries" -b "dc=corp,dc=local" \
  "(sAMAccountName=petrova)" company department title telephoneNumber physicalDeliveryOfficeName postalCode \
  displayname
reference "ldapsearch computers of an organisation (2)" "$queries" \
  -b "OU=PC,OU=Ромашка,DC=corp,dc=local" "(objectclass=Computer)"
bulk=$((queries / 10 > 0 ? queries / 10 : 1))
reference "ldapsearch computers of an organisation (5000)" "$bulk" \
  -b "OU=PC,OU=Bulk,DC=corp,dc=local" "(objectclass=Computer)"
