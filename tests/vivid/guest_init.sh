#!/bin/sh
# The test machine's start-up (its /init, run by busybox; see test_machine.sh):
# stdout is the serial console, /out the host's folder, /host the host's root.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
. /guest.conf
say() { echo "@@VM $*"; }
while read -r m; do insmod /modules/$m || say "ERROR insmod $m"; done </modules/order
for m in $DEVICE_MODULES; do
  eval "params=\$PARAMS_${m%.ko}"
  insmod /modules/$m $params || say "ERROR insmod $m"
done
if [ -n "$DEVICE_NODE" ]; then
  for i in 1 2 3 4 5 6 7 8 9 10; do [ -e "$DEVICE_NODE" ] && break; sleep 0.5; done
  # Without the device every test would skip, which must not pass for a success.
  [ -e "$DEVICE_NODE" ] || say "ERROR no $DEVICE_NODE after loading $DEVICE_MODULES"
fi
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
{ in_host ${PRELOAD:+LD_PRELOAD=$PRELOAD} $RUNNER "$BINARY" --gtest_filter="$FILTER" --gtest_output=xml:/run/out/tests.xml $EXTRA 2>&1
  echo $? >/out/tests.rc; } | tee /out/tests.log
say "DONE rc=$(cat /out/tests.rc) $(cut -d' ' -f1 /proc/uptime)"
sync
umount /host/run/out
umount /out
poweroff -f
