#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

need_pkgs=(
  cmake make git g++ libgtest-dev python3 gawk procps
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
  wine wine64 wine32:i386 fonts-wine
  xvfb xauth x11-utils x11-apps imagemagick
  googletest locales
  libz-mingw-w64-dev
  slapd ldap-utils
  iproute2 nftables util-linux mount iputils-ping
  time openssl zlib1g-dev clang-tidy  # benchmark references and make lint
  g++-i686-linux-gnu libc6:i386  # the 32-bit Linux add-in, its host and tests, run natively
  debootstrap  # the Debian system with an older C library where the Linux tests run again
  inotify-tools  # the watcher benchmark's reference (inotifywait)
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture (32-bit Wine)"
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${need_pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  # slapd must not ask questions or keep a system-wide server running.
  echo "slapd slapd/no_configuration boolean true" | "${sudo_cmd[@]}" debconf-set-selections
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Russian regional settings: ru_RU.UTF-8 gives Wine the ANSI code page 1251.
if ! locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$'; then
  echo "setup: generating the ru_RU.UTF-8 locale"
  "${sudo_cmd[@]}" sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi

# A system slapd started by the package would hold port 389; tests start their own.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet slapd 2>/dev/null; then
  "${sudo_cmd[@]}" systemctl stop slapd || true
fi
if [ -f /var/run/slapd/slapd.pid ]; then
  "${sudo_cmd[@]}" kill "$(cat /var/run/slapd/slapd.pid)" 2>/dev/null || true
fi
exit 0
