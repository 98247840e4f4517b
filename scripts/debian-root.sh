#!/usr/bin/env bash
# debian-root.sh ROOT SUITE: makes ROOT a Debian SUITE system (debootstrap from deb.debian.org) with what the
# Linux tests need, once: a finished root is marked and kept, and a second call only checks the mark.
# Fails, saying why, when the suite is no longer served.
set -euo pipefail
root=$1
suite=$2
mirror=http://deb.debian.org/debian
packages=python3,cmake,locales,iproute2,iputils-ping,procps,gawk,util-linux,mount,tzdata

# The mark names what the root was made with: a root made for another list is made again.
recipe="$suite $packages i386:libc6 slapd ldap-utils ru_RU.UTF-8 hosts"
if [ -f "$root/.v8uzi-complete" ] && [ "$(cat "$root/.v8uzi-complete")" = "$recipe" ]; then exit 0; fi

if ! python3 - "$mirror/dists/$suite/Release" <<'PY'
import sys, urllib.request
try:
    with urllib.request.urlopen(sys.argv[1], timeout=30) as answer:
        sys.exit(0 if answer.status == 200 else 1)
except Exception as error:
    print(error, file=sys.stderr)
    sys.exit(1)
PY
then
  echo "debian-root: Debian $suite is not served at $mirror (or the mirror cannot be reached):" >&2
  echo "debian-root: the Linux suite cannot run on the older C library" >&2
  exit 1
fi

echo "debian-root: making a Debian $suite root in $root (once)"
# A root left half made: nothing may stay mounted inside it before it goes.
if [ -d "$root" ]; then
  awk -v r="$(realpath "$root")/" 'index($2, r) == 1 {print $2}' /proc/mounts | sort -r | xargs -r -n1 umount -l
  rm -rf --one-file-system "$root"
fi
mkdir -p "$(dirname "$root")"
debootstrap --variant=minbase --include="$packages" "$suite" "$root" "$mirror" >"$root.log" 2>&1 || {
  tail -20 "$root.log" >&2
  echo "debian-root: debootstrap of Debian $suite failed (log: $root.log)" >&2
  exit 1
}

# The 32-bit C library for the 32-bit build; the directory server for the LDAP tests, never started by its
# package; Russian regional settings.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
chroot "$root" sh -c 'dpkg --add-architecture i386 && apt-get update -qq &&
  echo "slapd slapd/no_configuration boolean true" | debconf-set-selections &&
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libc6:i386 slapd ldap-utils' \
  >>"$root.log" 2>&1 || { echo "debian-root: installing slapd failed (log: $root.log)" >&2; exit 1; }
sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/; s/^# *\(en_US.UTF-8 UTF-8\)/\1/' "$root/etc/locale.gen"
chroot "$root" locale-gen >>"$root.log" 2>&1
chroot "$root" apt-get clean
# The loopback names the tests use.
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
echo "$recipe" >"$root/.v8uzi-complete"
