# Sourced by the harnesses that run a host-built test binary inside a virtual
# machine: Debian's current kernel under qemu (plain emulation, one virtual CPU)
# with the kernel's virtual cameras, on the host's own root shared read-only.
# This machine's kernel may have no V4L2 at all.
#
#   tm_init NAME BINARY          work folder, lock, the binary and the recorder module
#   tm_need_tools TOOL...        skips when one is missing
#   tm_kernel                    the kernel and its modules, cached per version
#   tm_build_module DIR NAME CONFIG  a module the kernel package lacks
#   tm_initramfs                 busybox, the modules and the guest's start-up
#   tm_boot                      boots, runs the tests, checks what came back
#
# A harness sets, before tm_initramfs: tm_device_modules (module files in
# $tm_root/modules, loaded after the others, each with the settings in
# tm_params_<name>), tm_device_node (what must appear after loading them),
# tm_preload (a library in the shared folder, preloaded into the binary),
# tm_runner (a script in the shared folder that runs the binary; empty: the
# binary itself) and tm_filter/tm_extra (gtest options, plain words only).
#
# Exit status of a harness: 0 passed, 1 failed, 77 skipped (qemu, its tools, the
# kernel package or a source cannot be had, e.g. without network); the reason is
# printed.
export LC_ALL=C PATH=$PATH:/usr/sbin:/sbin

tm_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

skip() { echo "$tm_name tests SKIPPED: $*"; exit 77; }
fail() { echo "$tm_name tests FAILED: $*"; exit 1; }

# Every module a test machine loads from the kernel package, with what they need:
# the shared folders, vivid, and what vimc (built here) needs besides.
tm_modules="virtio_pci 9pnet_virtio 9p vivid videobuf2-dma-contig"

# tm_init NAME BINARY [gtest options]: sets tm_work (VIDEO_VM_WORK or beside the
# binary, per NAME), tm_cache (shared by every harness beside the binary),
# tm_filter and tm_extra.
tm_init() {
  tm_name=$1
  [ $# -ge 2 ] || fail "usage: $0 PATH/TO/${tm_name}_tests [gtest options]"
  [ -x "$2" ] || fail "no test binary at $2"
  tm_binary=$(realpath "$2")
  shift 2
  tm_filter='*'
  tm_extra=()
  local arg
  for arg in "$@"; do
    case $arg in
      --gtest_filter=*) tm_filter=${arg#--gtest_filter=} ;;
      *) tm_extra+=("$arg") ;;
    esac
    # Blanks, quotes, "$", "\\" and the backquote (octal 140) would not survive the trip.
    [ "$(printf %s "$arg" | tr -d "[:space:]'\"\$\\\\$(printf '\140')")" = "$arg" ] || fail "gtest options with blanks or quotes are not passed on: $arg"
  done
  tm_work=${VIDEO_VM_WORK:-$(dirname "$tm_binary")/$tm_name-machine}
  tm_cache=${VIDEO_VM_CACHE:-$(dirname "$tm_binary")/video-machine-cache}
  tm_timeout=${VIDEO_VM_TIMEOUT:-480}
  tm_memory=${VIDEO_VM_MEMORY:-1536}
  tm_started=$(date +%s)
  tm_device_modules=""
  tm_device_node=""
  tm_preload=""
  tm_runner=""
  mkdir -p "$tm_cache" "$tm_work" || fail "cannot make $tm_work"
  exec 8>"$tm_work/lock"
  flock 8  # one run at a time per work folder
  tm_root=$tm_work/initramfs
  tm_out=$tm_work/out
  rm -rf "$tm_root" "$tm_out"
  mkdir -p "$tm_root"/{bin,dev,proc,sys,tmp,out,host,modules} "$tm_out"
  # The guest lays scratch file systems over the host's /tmp and /run, where a
  # build may live: the binary runs from the shared folder instead.
  cp "$tm_binary" "$tm_out/tests"
  # The recorder module, which the binary loads from its run path on the first
  # recording: it goes beside the binary, and the guest's library path names it.
  local dir module=""
  for dir in $(readelf -d "$tm_binary" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p' | tr ':' ' '); do
    if [ -f "$dir/orvane-recorder.so" ]; then module=$dir/orvane-recorder.so; break; fi
  done
  [ -n "$module" ] || fail "the recorder module is not on the run path of $tm_binary"
  cp "$module" "$tm_out/"
}

tm_static_busybox() {
  local b
  b=$(command -v busybox) || return 1
  # The initramfs has no C library: only a static busybox runs there.
  ! readelf -l "$b" 2>/dev/null | grep -q 'Requesting program interpreter'
}
# tm_need_tools TOOL|/PATH...: commands on PATH or files that must exist.
tm_missing() {
  local t
  for t in qemu-system-x86_64 cpio modprobe depmod xz gcc readelf dpkg-deb apt-get timeout "$@"; do
    case $t in
      /*) [ -e "$t" ] || echo "$t" ;;
      *) command -v "$t" >/dev/null || echo "$t" ;;
    esac
  done
  tm_static_busybox || echo "busybox (static)"
}
tm_need_tools() {
  local missing
  missing=$(tm_missing "$@")
  # A test installs nothing: the machine's packages are the set-up's business.
  [ -z "$missing" ] || skip "missing $(echo $missing) (scripts/setup.sh test installs them)"
}

# tm_download DIR PACKAGE[=VERSION]...: the packages' files into DIR, not installed.
tm_download() {
  local dir=$1
  shift
  (cd "$dir" && timeout 300 apt-get download "$@") >"$tm_cache/download.log" 2>&1
}
tm_download_error() { grep -E '^(E|W):' "$tm_cache/download.log" 2>/dev/null | grep -v unsandboxed | head -1; }

# tm_kernel: whatever linux-image-amd64 depends on today, downloaded, not
# installed. Sets tm_kernel_dir (cache of that version), tm_kver, tm_package and
# tm_version (the Debian version the package was built from).
tm_kernel() {
  local package kernel=""
  exec 9>"$tm_cache/lock"
  flock 9  # the harnesses share the cache; released by tm_initramfs
  kernel_package() { apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}'; }
  package=$(kernel_package)
  if [ -z "$package" ] && [ "$(id -u)" = 0 ]; then
    timeout 120 apt-get update -qq >/dev/null 2>&1
    package=$(kernel_package)
  fi
  # Kept per kernel version: the bootable image and the modules the test
  # machines load, in loading order; the package itself goes once they are out
  # of it.
  [ -n "$package" ] && kernel=$tm_cache/$package
  if [ -n "$kernel" ] && { [ ! -f "$kernel/ready" ] || [ "$(cat "$kernel/kept" 2>/dev/null)" != "$tm_modules" ]; }; then
    echo "$tm_name: downloading $package"
    rm -rf "$kernel" "$tm_cache"/*.deb
    mkdir -p "$kernel"
    tm_download "$tm_cache" "$package"
    local deb
    deb=$(ls "$tm_cache/${package}"_*.deb 2>/dev/null | head -1)
    if [ -n "$deb" ]; then
      echo "$tm_name: unpacking $(basename "$deb")"
      tm_unpack_kernel "$deb" "$kernel"
      rm -f "$deb"
      for old in "$tm_cache"/linux-image-*; do  # older kernels are of no more use
        [ "$old" = "$kernel" ] || rm -rf "$old"
      done
    fi
  fi
  # Offline, the kernel of an earlier run still does.
  if [ -z "$kernel" ] || [ ! -f "$kernel/ready" ]; then
    local ready
    ready=$(ls -t "$tm_cache"/linux-image-*/ready 2>/dev/null | head -1)
    kernel=${ready%/ready}
  fi
  if [ -z "$kernel" ]; then
    local why
    why=$(tm_download_error)
    skip "no kernel package: ${package:-the kernel of linux-image-amd64} cannot be downloaded${why:+ ($why)}"
  fi
  tm_kernel_dir=$kernel
  tm_kver=$(cat "$kernel/ready")
  tm_package=$(basename "$kernel")
  tm_version=$(cat "$kernel/version")
}

# tm_unpack_kernel DEB DIR: the plain boot image and the modules of tm_modules,
# with what they need, into DIR; DIR/ready names the kernel version.
tm_unpack_kernel() {
  local deb=$1 kernel=$2 modules kver base m ko name offset vmlinuz
  mkdir -p "$kernel/root" "$kernel/modules"
  dpkg-deb -x "$deb" "$kernel/root" || fail "cannot unpack $deb"
  dpkg-deb -f "$deb" Version >"$kernel/version"
  modules=$(ls -d "$kernel"/root/lib/modules/* "$kernel"/root/usr/lib/modules/* 2>/dev/null | head -1)
  [ -n "$modules" ] || fail "no modules in $(basename "$deb")"
  kver=$(basename "$modules")
  base=${modules%/lib/modules/*}
  [ -f "$modules/modules.dep" ] || depmod -b "$base" "$kver" || fail "depmod failed"
  for m in $tm_modules; do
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
    [ "$name" = vivid.ko ] || echo "$name" >>"$kernel/modules/order"  # a camera, with its settings, last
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
  echo "$tm_modules" >"$kernel/kept"
  echo "$kver" >"$kernel/ready"
}

# tm_build_module SOURCE_DIR NAME CONFIG: NAME.ko (Kconfig symbol CONFIG), which
# the kernel package does not ship, built from Debian's kernel source of the same
# version against the matching headers (both downloaded, not installed) and kept
# beside the kernel.
# Sets tm_module_file.
tm_build_module() {
  local subdir=$1 name=$2 config=$3 kernel=$tm_kernel_dir
  tm_module_file=$kernel/modules/$name.ko
  [ -f "$tm_module_file" ] && return
  local series=${tm_kver%%-*}  # 6.1.0: the source and kbuild packages are per series
  series=${series%.0}
  local b=$tm_cache/build-$name
  rm -rf "$b"
  mkdir -p "$b/root" "$b/src"
  local started common
  started=$(date +%s)
  echo "$tm_name: building $name.ko for $tm_kver from linux-source-$series $tm_version"
  common=$(apt-cache depends "linux-headers-$tm_kver" 2>/dev/null | awk '/Depends: linux-headers-.*-common/ {print $2; exit}')
  if ! tm_download "$b" "linux-headers-$tm_kver=$tm_version" "${common:-linux-headers-$tm_kver-common}=$tm_version" \
       "linux-kbuild-$series=$tm_version" "linux-source-$series=$tm_version"; then
    local why
    why=$(tm_download_error)
    rm -rf "$b"
    skip "the kernel source or headers of $tm_kver ($tm_version) cannot be downloaded${why:+ ($why)}"
  fi
  local deb
  for deb in "$b"/linux-headers-*.deb "$b"/linux-kbuild-*.deb; do
    dpkg-deb -x "$deb" "$b/root" || fail "cannot unpack $deb"
  done
  # Only the module's own folder of the whole source.
  dpkg-deb --fsys-tarfile "$b"/linux-source-*.deb | tar -xO "./usr/src/linux-source-$series.tar.xz" |
    tar -xJ -C "$b/src" "linux-source-$series/$subdir" || fail "no $subdir in linux-source-$series"
  rm -f "$b"/*.deb
  local headers=$b/root/usr/src/linux-headers-$tm_kver
  # The headers' Makefile includes the common part by its installed path.
  sed -i "s|^include /usr/src/|include $b/root/usr/src/|" "$headers/Makefile"
  make -s -C "$headers" M="$b/src/linux-source-$series/$subdir" "$config=m" modules -j3 >"$b/make.log" 2>&1 ||
    { tail -20 "$b/make.log"; fail "$name.ko does not build against linux-headers-$tm_kver"; }
  local built=$b/src/linux-source-$series/$subdir/$name.ko
  [ -f "$built" ] || fail "the build made no $name.ko"
  strip --strip-debug -o "$tm_module_file.tmp" "$built" && mv "$tm_module_file.tmp" "$tm_module_file" || fail "cannot keep $name.ko"
  rm -rf "$b"
  echo "$tm_name: $name.ko built in $(($(date +%s) - started)) s"
}

tm_quote() { printf "'%s' " "$(printf %s "$1" | sed "s/'/'\\\\''/g")"; }

# tm_initramfs: busybox, the kernel's modules and the guest's start-up.
tm_initramfs() {
  local R=$tm_root applet m var
  flock -u 9
  cp "$(command -v busybox)" "$R/bin/busybox"
  for applet in sh mount umount mkdir chmod cat echo insmod sleep poweroff chroot cp ls sync awk tee \
                cut env; do
    ln -s busybox "$R/bin/$applet"
  done
  cp "$tm_kernel_dir"/modules/order "$R/modules/"
  while read -r m; do cp "$tm_kernel_dir/modules/$m" "$R/modules/"; done <"$tm_kernel_dir/modules/order"
  for m in $tm_device_modules; do cp "$tm_kernel_dir/modules/$m" "$R/modules/" || fail "no $m"; done
  {
    echo "BINARY=/run/out/tests"
    echo "NAME=$(tm_quote "$tm_name")"
    echo "RUNNER=$(tm_quote "$tm_runner")"
    echo "PRELOAD=$(tm_quote "$tm_preload")"
    echo "DEVICE_MODULES=$(tm_quote "$tm_device_modules")"
    echo "DEVICE_NODE=$(tm_quote "$tm_device_node")"
    for m in $tm_device_modules; do
      var=tm_params_${m%.ko}
      echo "PARAMS_${m%.ko}=$(tm_quote "${!var:-}")"
    done
    echo "FILTER=$(tm_quote "$tm_filter")"
    echo "EXTRA=$(tm_quote "${tm_extra[*]}")"
  } >"$R/guest.conf"
  cp "$tm_here/guest_init.sh" "$R/init"
  chmod +x "$R/init"
  (cd "$R" && find . | cpio -o -H newc --quiet) >"$tm_work/initrd.img" || fail "cannot pack the initramfs"
}

tm_count() { sed -n "s/^\[  $1 *\] \([0-9][0-9]*\) tests*[,.].*/\1/p" "$tm_out/tests.log" | grep . || echo 0; }

# tm_boot: runs the machine and checks that it was set up and that the tests ran.
tm_boot() {
  local prepared finished qemu_rc
  prepared=$(date +%s)
  echo "$tm_name: booting $tm_kver under qemu (prepared in $((prepared - tm_started)) s)"
  timeout --kill-after=10 "$tm_timeout" qemu-system-x86_64 -accel tcg -cpu max -smp 1 -m "$tm_memory" \
    -nographic -no-reboot -nic none \
    -kernel "$tm_kernel_dir/vmlinux" -initrd "$tm_work/initrd.img" -append 'console=ttyS0 quiet panic=-1' \
    -virtfs "local,path=$tm_out,mount_tag=out,security_model=none,id=out" \
    -virtfs "local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap,id=host" \
    </dev/null 2>&1 | tr -d '\r' | sed -u 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1bc//g' | tee "$tm_work/console.log"
  qemu_rc=${PIPESTATUS[0]}
  finished=$(date +%s)
  echo "$tm_name: qemu exit $qemu_rc after $((finished - prepared)) s (whole run $((finished - tm_started)) s); logs in $tm_work"

  [ "$qemu_rc" -ne 124 ] && [ "$qemu_rc" -ne 137 ] || fail "the test machine did not finish within $tm_timeout s"
  [ "$qemu_rc" -eq 0 ] || fail "qemu failed (exit $qemu_rc)"
  if grep -q '^@@VM ERROR' "$tm_work/console.log"; then
    fail "the test machine was not set up: $(grep '^@@VM ERROR' "$tm_work/console.log" | head -3 | tr '\n' ' ')"
  fi
  grep -q '^@@VM DONE' "$tm_work/console.log" || fail "the test machine stopped before the tests were done"
  [ -f "$tm_out/tests.rc" ] || fail "the test binary never ran"
  echo "$tm_name tests: $(tm_count PASSED) ok, $(tm_count FAILED) not ok, $(tm_count SKIPPED) skipped"
  [ "$(cat "$tm_out/tests.rc")" = 0 ] || fail "see the output above"
}
