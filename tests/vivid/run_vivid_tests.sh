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
tm_need_tools v4l2-ctl ffprobe /usr/include/turbojpeg.h
tm_kernel
# One vivid instance with one capture node and one webcam-type input: /dev/video0,
# like a single plugged-in webcam.
tm_device_modules=vivid.ko
tm_params_vivid="n_devs=1 node_types=0x1 num_inputs=1 input_types=0x0"
tm_device_node=/dev/video0

# ---- the webcam shim, preloaded into the test binary only: the tools it starts
# see the device as it is.
gcc -O2 -Wall -Wextra -Wshadow -shared -fPIC -o "$tm_out/webcam_shim.so" "$tm_here/webcam_shim.c" -lturbojpeg ||
  fail "the webcam shim does not build"
tm_preload=/run/out/webcam_shim.so

tm_initramfs
tm_boot
exit 0
