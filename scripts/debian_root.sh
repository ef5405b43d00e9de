# A Debian root made with debootstrap from the machine's own mirror, and
# commands run inside it with mounts that end with the command (they are made
# in a mount namespace of its own, so they vanish even when it crashes).
# Sourced by scripts/test_debian13.sh and the tests that need a clean root:
#   root_make SUITE ROOT            debootstrap SUITE (minbase) into ROOT once; 1 with a reason on stderr
#   root_run ROOT [BIND] -- CMD...  CMD as root inside ROOT; BIND is SOURCE:TARGET, a folder of this
#                                   machine mounted at TARGET inside, as many as given
#   root_run_over ROOT UPPER -- CMD...  the same on ROOT seen through an overlay whose changes go to
#                                   UPPER (a folder of its own), so ROOT itself stays as it was

# Why a root cannot be made here, or nothing when it can.
root_unavailable() {
  [ "$(id -u)" -eq 0 ] || { echo "needs root (debootstrap, chroot, mounts)"; return; }
  command -v debootstrap >/dev/null || { echo "debootstrap missing (run scripts/setup.sh test)"; return; }
  command -v unshare >/dev/null || { echo "unshare missing"; return; }
}

root_mirror() {
  local mirror
  mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
  echo "${mirror:-http://deb.debian.org/debian}"
}

root_make() {
  local suite=$1 root=$2 why
  # A root counts as made once debootstrap finished: it leaves this mark last.
  [ -f "$root/.debootstrap-done" ] && return 0
  why=$(root_unavailable)
  [ -z "$why" ] || { echo "$why" >&2; return 1; }
  rm -rf "$root.partial"
  mkdir -p "$root.partial"
  if ! debootstrap --variant=minbase "$suite" "$root.partial" "$(root_mirror)" >"$root.partial/debootstrap.log" 2>&1; then
    echo "debootstrap $suite from $(root_mirror) failed: $(tail -n 3 "$root.partial/debootstrap.log")" >&2
    rm -rf "$root.partial"
    return 1
  fi
  # A root that is thrown away when it breaks needs no fsync after every file
  # dpkg unpacks, which takes most of an install's time.
  echo force-unsafe-io >"$root.partial/etc/dpkg/dpkg.cfg.d/unsafe-io"
  touch "$root.partial/.debootstrap-done"
  rm -rf "$root"
  mv "$root.partial" "$root"
}

# Runs in the new mount namespace: mounts the binds and the kernel's folders
# on $1, then chroots there.
_root_enter='
  set -e
  R=$1; shift
  while [ "$1" != -- ]; do
    mkdir -p "$R${1#*:}"; mount --bind "${1%%:*}" "$R${1#*:}"; shift
  done
  shift
  mount -t proc proc "$R/proc"; mount -t sysfs sys "$R/sys"; mount --rbind /dev "$R/dev"
  mount -t tmpfs tmpfs "$R/tmp"; mount -t tmpfs tmpfs "$R/run"
  cp /etc/resolv.conf "$R/etc/resolv.conf" 2>/dev/null || true
  exec chroot "$R" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
'

root_run() {
  local root=$1; shift
  unshare --mount --propagation private --fork bash -c "$_root_enter" _ "$root" "$@"
}

root_run_over() {
  local root=$1 upper=$2; shift 2
  mkdir -p "$upper/changes" "$upper/work" "$upper/merged"
  unshare --mount --propagation private --fork bash -c '
    set -e
    mount -t overlay overlay -o "lowerdir=$1,upperdir=$2/changes,workdir=$2/work" "$2/merged"
    R=$2/merged; shift 2
    exec bash -c "$0" _ "$R" "$@"
  ' "$_root_enter" "$root" "$upper" "$@"
}
