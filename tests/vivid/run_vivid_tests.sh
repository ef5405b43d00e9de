#!/usr/bin/env bash
# Runs vivid_tests against the kernel's virtual test camera (vivid). This machine's
# kernel may have no V4L2 at all, so the harness boots Debian's current kernel
# under qemu (plain emulation, one virtual CPU), loads vivid there and runs the
# host-built test binary inside, on the host's own root shared read-only.
#
#   run_vivid_tests.sh PATH/TO/vivid_tests [--gtest_filter=...] [other gtest options]
#
# Exit status: 0 passed, 1 failed, 77 skipped (qemu, its tools or the kernel
# package cannot be had, e.g. without network); the reason is printed.
# Environment: VIVID_WORK (work and cache folder, default beside the binary),
# VIVID_TIMEOUT (seconds for the virtual machine, default 480), VIVID_MEMORY (MB).
set -uo pipefail
export LC_ALL=C PATH=$PATH:/usr/sbin:/sbin

skip() { echo "vivid tests SKIPPED: $*"; exit 77; }
fail() { echo "vivid tests FAILED: $*"; exit 1; }

[ $# -ge 1 ] || fail "usage: $0 PATH/TO/vivid_tests [gtest options]"
[ -x "$1" ] || fail "no test binary at $1"
binary=$(realpath "$1")
shift
filter='*'
extra=()
for arg in "$@"; do
  case $arg in
    --gtest_filter=*) filter=${arg#--gtest_filter=} ;;
    *) extra+=("$arg") ;;
  esac
  # Blanks, quotes, "$", "\\" and the backquote (octal 140) would not survive the trip.
  [ "$(printf %s "$arg" | tr -d "[:space:]'\"\$\\\\$(printf '\140')")" = "$arg" ] || fail "gtest options with blanks or quotes are not passed on: $arg"
done

here=$(cd "$(dirname "$0")" && pwd)
setup=$here/../../scripts/setup.sh
work=${VIVID_WORK:-$(dirname "$binary")/vivid-machine}
cache=$work/cache
timeout_s=${VIVID_TIMEOUT:-480}
memory=${VIVID_MEMORY:-1536}
# One vivid instance with one capture node and one webcam-type input: /dev/video0,
# like a single plugged-in webcam.
vivid_params="n_devs=1 node_types=0x1 num_inputs=1 input_types=0x0"
started=$(date +%s)

mkdir -p "$cache" || fail "cannot make $work"
exec 9>"$work/lock"
flock 9  # one run at a time per work folder

# ---- tools: installed only through the project's set-up script ------------------
static_busybox() {
  local b
  b=$(command -v busybox) || return 1
  # The initramfs has no C library: only a static busybox runs there.
  ! readelf -l "$b" 2>/dev/null | grep -q 'Requesting program interpreter'
}
missing_tools() {
  local t
  for t in qemu-system-x86_64 cpio modprobe depmod v4l2-ctl ffprobe xz gcc readelf dpkg-deb apt-get timeout; do
    command -v "$t" >/dev/null || echo "$t"
  done
  static_busybox || echo "busybox (static)"
  [ -f /usr/include/turbojpeg.h ] || echo "turbojpeg.h"
}
missing=$(missing_tools)
if [ -n "$missing" ]; then
  echo "vivid: missing $(echo $missing); installing through scripts/setup.sh"
  if [ ! -f "$setup" ] || ! timeout 300 bash "$setup" >"$work/setup.log" 2>&1; then
    tail -5 "$work/setup.log" 2>/dev/null
    skip "cannot install $(echo $missing) (scripts/setup.sh failed)"
  fi
  missing=$(missing_tools)
  [ -z "$missing" ] || skip "still missing after scripts/setup.sh: $(echo $missing)"
fi

# ---- the kernel: whatever linux-image-amd64 depends on today, downloaded, not installed
kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'; }
package=$(kernel_package)
if [ -z "$package" ] && [ "$(id -u)" = 0 ]; then
  timeout 120 apt-get update -qq >/dev/null 2>&1
  package=$(kernel_package)
fi
# Kept per kernel version: the bootable image and the modules the test machine
# loads, in loading order; the package itself goes once they are out of it.
kernel=""
[ -n "$package" ] && kernel=$cache/$package
if [ -n "$kernel" ] && [ ! -f "$kernel/ready" ]; then
  echo "vivid: downloading $package"
  rm -rf "$kernel" "$cache"/*.deb
  (cd "$cache" && timeout 180 apt-get download "$package") >"$cache/download.log" 2>&1
  deb=$(ls "$cache/${package}"_*.deb 2>/dev/null | head -1)
  if [ -n "$deb" ]; then
    echo "vivid: unpacking $(basename "$deb")"
    mkdir -p "$kernel/root" "$kernel/modules"
    dpkg-deb -x "$deb" "$kernel/root" || fail "cannot unpack $deb"
    rm -f "$deb"
    modules=$(ls -d "$kernel"/root/lib/modules/* "$kernel"/root/usr/lib/modules/* 2>/dev/null | head -1)
    [ -n "$modules" ] || fail "no modules in $package"
    kver=$(basename "$modules")
    base=${modules%/lib/modules/*}
    [ -f "$modules/modules.dep" ] || depmod -b "$base" "$kver" || fail "depmod failed"
    for m in virtio_pci 9pnet_virtio 9p vivid; do
      modprobe -d "$base" -S "$kver" --show-depends "$m" || echo "missing $m"
    done | awk '$1 == "insmod" && !seen[$2]++ {print $2} $1 == "missing" {print}' >"$kernel/modules.list"
    ! grep -q '^missing' "$kernel/modules.list" || fail "$(grep '^missing' "$kernel/modules.list" | head -1) in $kver"
    : >"$kernel/modules/order"
    while read -r ko; do
      name=$(basename "$ko")
      case $name in
        *.ko.xz) xz -dc "$ko" >"$kernel/modules/${name%.xz}"; name=${name%.xz} ;;  # busybox insmod wants them plain
        *) cp "$ko" "$kernel/modules/$name" ;;
      esac
      [ "$name" = vivid.ko ] || echo "$name" >>"$kernel/modules/order"  # vivid, with its settings, last
    done <"$kernel/modules.list"
    [ -f "$kernel/modules/vivid.ko" ] || fail "no vivid module in $kver"
    vmlinuz=$(ls "$kernel"/root/boot/vmlinuz-* | head -1)
    # The boot image is xz-compressed, and unpacking it under emulation takes
    # seconds at every boot. The kernel can start from its plain ELF image (PVH),
    # so keep that, taken from the first xz stream of the boot image.
    offset=$(grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -1 | cut -d: -f1)
    if [ -n "$offset" ] && tail -c +$((offset + 1)) "$vmlinuz" | xz -dc --single-stream >"$kernel/vmlinux.tmp" 2>/dev/null &&
       readelf -n "$kernel/vmlinux.tmp" 2>/dev/null | grep -q 'Unknown note type: (0x00000012)'; then
      mv "$kernel/vmlinux.tmp" "$kernel/vmlinux"
    else
      rm -f "$kernel/vmlinux.tmp"
      cp "$vmlinuz" "$kernel/vmlinux"  # slower, but boots just as well
    fi
    rm -rf "$kernel/root" "$kernel/modules.list"
    echo "$kver" >"$kernel/ready"
    for old in "$cache"/linux-image-*; do  # older kernels are of no more use
      [ "$old" = "$kernel" ] || rm -rf "$old"
    done
  fi
fi
# Offline, the kernel of an earlier run still does.
if [ -z "$kernel" ] || [ ! -f "$kernel/ready" ]; then
  ready=$(ls -t "$cache"/linux-image-*/ready 2>/dev/null | head -1)
  kernel=${ready%/ready}
fi
if [ -z "$kernel" ]; then
  why=$(grep -E '^(E|W):' "$cache/download.log" 2>/dev/null | head -1)
  skip "no kernel package: ${package:-the kernel of linux-image-amd64} cannot be downloaded${why:+ ($why)}"
fi
kver=$(cat "$kernel/ready")

# ---- the test binary, its recorder module and the webcam shim, in the shared folder --
R=$work/initramfs
rm -rf "$R" "$work/out"
mkdir -p "$R"/{bin,dev,proc,sys,tmp,out,host,modules} "$work/out"
# The guest lays scratch file systems over the host's /tmp and /run, where a build
# may live: the binary runs from the shared folder instead.
cp "$binary" "$work/out/vivid_tests"
# The recorder module, which the binary loads from its run path on the first
# recording: it goes beside the binary, and the guest's library path names it.
module=""
for dir in $(readelf -d "$binary" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p' | tr ':' ' '); do
  if [ -f "$dir/orvane-recorder.so" ]; then module=$dir/orvane-recorder.so; break; fi
done
[ -n "$module" ] || fail "the recorder module is not on the run path of $binary"
cp "$module" "$work/out/"
# Preloaded into the test binary only: the tools it starts see the device as it is.
gcc -O2 -Wall -Wextra -Wshadow -shared -fPIC -o "$work/out/webcam_shim.so" "$here/webcam_shim.c" -lturbojpeg ||
  fail "the webcam shim does not build"

# ---- initramfs: busybox, vivid and 9p modules, and the script that runs the tests --
cp "$(command -v busybox)" "$R/bin/busybox"
for applet in sh mount umount mkdir chmod cat echo insmod sleep poweroff chroot cp ls sync awk tee \
              cut env; do
  ln -s busybox "$R/bin/$applet"
done
cp "$kernel"/modules/* "$R/modules/"

quote() { printf "'%s' " "$(printf %s "$1" | sed "s/'/'\\\\''/g")"; }
{
  echo "BINARY=/run/out/vivid_tests"
  echo "VIVID_PARAMS=$(quote "$vivid_params")"
  echo "FILTER=$(quote "$filter")"
  echo "EXTRA=$(quote "${extra[*]}")"
} >"$R/guest.conf"

cat >"$R/init" <<'EOF'
#!/bin/sh
# Inside the test machine: stdout is the serial console, /out the host's folder.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
. /guest.conf
say() { echo "@@VIVID $*"; }
while read -r m; do insmod /modules/$m || say "ERROR insmod $m"; done </modules/order
insmod /modules/vivid.ko $VIVID_PARAMS || say "ERROR insmod vivid"
for i in 1 2 3 4 5 6 7 8 9 10; do [ -e /dev/video0 ] && break; sleep 0.5; done
# Without the device every test would skip, which must not pass for a success.
[ -e /dev/video0 ] || say "ERROR no /dev/video0 after loading vivid"
opts=trans=virtio,version=9p2000.L,msize=512000
mount -t 9p -o $opts out /out || say "ERROR mount /out"
# The host's root, read-only: chroot /host runs the host's programs as they are.
mount -t 9p -o $opts,ro,cache=loose host /host || say "ERROR mount /host"
mkdir -p /dev/shm
for d in dev proc sys; do mount --bind /$d /host/$d; done
mount -t tmpfs shm /host/dev/shm  # libv4lconvert keeps control state in shared memory
mount -t tmpfs tmp /host/tmp
mount -t tmpfs run /host/run
mkdir -p /host/run/tmp /host/run/home /host/run/xdg /host/run/out
chmod 700 /host/run/xdg
mount --bind /out /host/run/out

in_host() {
  chroot /host /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/run/home \
    TMPDIR=/run/tmp XDG_RUNTIME_DIR=/run/xdg QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LD_LIBRARY_PATH=/run/out "$@"
}
say "BEGIN $(cut -d' ' -f1 /proc/uptime)"
# EXTRA holds plain words only: the host refuses options with blanks or quotes.
{ in_host LD_PRELOAD=/run/out/webcam_shim.so "$BINARY" --gtest_filter="$FILTER" --gtest_output=xml:/run/out/vivid_tests.xml $EXTRA 2>&1
  echo $? >/out/vivid_tests.rc; } | tee /out/vivid_tests.log
say "DONE rc=$(cat /out/vivid_tests.rc) $(cut -d' ' -f1 /proc/uptime)"
sync
umount /host/run/out
umount /out
poweroff -f
EOF
chmod +x "$R/init"
(cd "$R" && find . | cpio -o -H newc --quiet) >"$work/initrd.img" || fail "cannot pack the initramfs"

# ---- boot and run ------------------------------------------------------------------
prepared=$(date +%s)
echo "vivid: booting $kver under qemu (prepared in $((prepared - started)) s)"
timeout --kill-after=10 "$timeout_s" qemu-system-x86_64 -accel tcg -cpu max -smp 1 -m "$memory" \
  -nographic -no-reboot -nic none \
  -kernel "$kernel/vmlinux" -initrd "$work/initrd.img" -append 'console=ttyS0 quiet panic=-1' \
  -virtfs "local,path=$work/out,mount_tag=out,security_model=none,id=out" \
  -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap,id=host" \
  </dev/null 2>&1 | tr -d '\r' | sed -u 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1bc//g' | tee "$work/console.log"
qemu_rc=${PIPESTATUS[0]}
finished=$(date +%s)
echo "vivid: qemu exit $qemu_rc after $((finished - prepared)) s (whole run $((finished - started)) s); logs in $work"

[ "$qemu_rc" -ne 124 ] && [ "$qemu_rc" -ne 137 ] || fail "the test machine did not finish within $timeout_s s"
[ "$qemu_rc" -eq 0 ] || fail "qemu failed (exit $qemu_rc)"
if grep -q '^@@VIVID ERROR' "$work/console.log"; then
  fail "the test machine was not set up: $(grep '^@@VIVID ERROR' "$work/console.log" | head -3 | tr '\n' ' ')"
fi
grep -q '^@@VIVID DONE' "$work/console.log" || fail "the test machine stopped before the tests were done"
[ -f "$work/out/vivid_tests.rc" ] || fail "the test binary never ran"
count() { sed -n "s/^\[  $1 *\] \([0-9][0-9]*\) tests*[,.].*/\1/p" "$work/out/vivid_tests.log" | grep . || echo 0; }
echo "vivid tests: $(count PASSED) ok, $(count FAILED) not ok, $(count SKIPPED) skipped"
[ "$(cat "$work/out/vivid_tests.rc")" = 0 ] || fail "see the output above"
exit 0
