#!/usr/bin/env bash
# Runs vivid_tests against the kernel's virtual test camera (vivid), inside the
# test machine of test_machine.sh.
#
#   run_vivid_tests.sh PATH/TO/vivid_tests [--gtest_filter=...] [other gtest options]
#
# Exit status: 0 passed, 1 failed, 77 skipped (qemu, its tools or the kernel
# package cannot be had, e.g. without network); the reason is printed.
# Environment: VIDEO_VM_WORK (work folder, default beside the binary),
# VIDEO_VM_CACHE (the kernel, shared with the other machine tests),
# VIDEO_VM_TIMEOUT (seconds for the virtual machine, default 480), VIDEO_VM_MEMORY (MB).
set -uo pipefail
. "$(dirname "$0")/test_machine.sh"

tm_init vivid "$@"
tm_need_tools v4l2-ctl ffprobe /usr/include/libv4l-plugin.h /usr/include/turbojpeg.h
tm_kernel
# One vivid instance with one capture node and one webcam-type input: /dev/video0,
# like a single plugged-in webcam.
tm_device_modules=vivid.ko
tm_params_vivid="n_devs=1 node_types=0x1 num_inputs=1 input_types=0x0"
tm_device_node=/dev/video0

# ---- the webcam libv4l2 plugin, into libv4l2's own plugin folder in the guest ------
libv4l2=$(ldd "$tm_binary" | awk '/libv4l2\.so/ {print $3; exit}')
[ -n "$libv4l2" ] || fail "$tm_binary does not use libv4l2"
tm_plugin_dir=$(grep -aoE '/[[:alnum:]_./-]*/libv4l/plugins' "$libv4l2" | head -1)
[ -n "$tm_plugin_dir" ] && [ -d "$tm_plugin_dir" ] || fail "libv4l2's plugin folder not found (${tm_plugin_dir:-none named in $libv4l2})"
gcc -O2 -Wall -Wextra -Wshadow -shared -fPIC -o "$tm_root/plugins/libv4l-webcam.so" "$tm_here/webcam_plugin.c" -lturbojpeg ||
  fail "the libv4l2 plugin does not build"
cp "$tm_plugin_dir"/*.so "$tm_root/plugins/" 2>/dev/null

tm_initramfs
tm_boot
exit 0
