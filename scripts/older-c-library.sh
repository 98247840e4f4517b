#!/usr/bin/env bash
# older-c-library.sh ROOT BUILD...: runs each BUILD's Linux tests inside ROOT, a Debian system whose C
# library is older than the build machine's (scripts/debian-root.sh makes it), in private mount and network
# namespaces: the worktree is seen at its own path, the tests' loopback traffic stays inside.
# Two kinds of test are left to the native run, and said so: the kernel makes no user namespace for a
# process inside a chroot, so the cases that run without root's privileges skip here; and the isolated
# network tests, which build a network of veth pairs and name spaces around themselves, do not run here.
set -euo pipefail
root=$(realpath "$1")
shift
tree=$(pwd)
echo "older-c-library: $(chroot "$root" ldd --version | head -1)"
echo "older-c-library: UdpPingIsolated runs natively only; the unprivileged cases skip (no user namespace in a chroot)"
status=0
for build in "$@"; do
  build=$(realpath "$build")
  # The tests name the build machine'''s Python by its path: there it is the root's own.
  python=$(sed -n 's/^_\?Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt" | head -1)
  if [ -n "$python" ] && [ ! -e "$root$python" ] && [ ! -L "$root$python" ]; then
    mkdir -p "$(dirname "$root$python")"
    ln -s /usr/bin/python3 "$root$python"
  fi
  echo "older-c-library: the tests of $build"
  unshare --mount --net --fork bash -euo pipefail -c '
    root=$1 tree=$2 build=$3
    ip link set lo up
    # The root a mount of its own, so that the tests may make namespaces of their own inside it.
    mount --bind "$root" "$root"
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount -t tmpfs tmpfs "$root/tmp"
    mount -t tmpfs tmpfs "$root/run"
    mkdir -p "$root$tree"
    mount --bind "$tree" "$root$tree"
    # The test programs write their own results into the build tree: those of the native run are counted.
    mkdir -p "$build/test-results"
    mount -t tmpfs tmpfs "$root$build/test-results"
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      sh -c "cd \"$build\" && ctest --output-on-failure -j 4 -E ^UdpPingIsolated\$ &&
        echo older-c-library: the tour through the console host &&
        ./v8host \"$tree/host/tour.v8s\" >tour-older-c-library.log 2>&1 && tail -3 tour-older-c-library.log"
  ' older-c-library "$root" "$tree" "$build" || status=1
done
exit $status
