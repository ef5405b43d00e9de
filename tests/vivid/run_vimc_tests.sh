#!/usr/bin/env bash
# Runs vimc_tests against a camera that only libcamera drives: the kernel's
# virtual media device (vimc), reached through libcamera and PipeWire as a
# desktop session reaches it, inside the test machine of test_machine.sh.
# Debian's kernel package has no vimc, so the module is built once from
# Debian's kernel source against the matching headers and kept with the kernel.
#
#   run_vimc_tests.sh PATH/TO/vimc_tests [--gtest_filter=...] [other gtest options]
#
# Exit status: 0 passed, 1 failed, 77 skipped (qemu, its tools, the kernel
# package, its source or headers, or the session's packages cannot be had); the
# reason is printed. Environment as for run_vivid_tests.sh.
set -uo pipefail
. "$(dirname "$0")/test_machine.sh"

tm_init vimc "$@"
# The session runs the host's own programs, so they must be installed here.
tm_need_tools make jq strip pw-dump pipewire wireplumber dbus-daemon udevadm /lib/systemd/systemd-udevd \
  /usr/lib/x86_64-linux-gnu/libcamera/ipa_vimc.so /usr/lib/x86_64-linux-gnu/spa-0.2/libcamera/libspa-libcamera.so
graph=$tm_here/../pipewire/pipewire_graph.sh
[ -f "$graph" ] || fail "no $graph"
tm_kernel
tm_build_module drivers/media/test-drivers/vimc vimc CONFIG_VIDEO_VIMC
tm_device_modules=vimc.ko
tm_device_node=/dev/media0
cp "$tm_here/vimc_session.sh" "$graph" "$tm_out/"
tm_runner=/run/out/vimc_session.sh

tm_initramfs
tm_boot
exit 0
