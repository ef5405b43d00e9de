# Sourced by the tests that read the program through AT-SPI, as a screen reader
# does. Source it first thing: it runs the script again on a private session
# bus (dbus-run-session), on which the accessibility bus and its registry start
# on demand and end with it, so that no desktop's own bus is touched.
#
# Then: atspi_runtime_dir, once XDG_RUNTIME_DIR is the test's own: the
# accessibility bus puts its socket there (else in the home folder, where two
# tests running side by side would take each other's). atspi COMMAND APP
# [ROLE NAME] runs tests/window/atspi.py (tree, press, wait) with a Python that
# has pyatspi; atspi_ready tells whether there is one.
if [ -z "${ORVANE_PRIVATE_BUS:-}" ] && command -v dbus-run-session >/dev/null; then
  ORVANE_PRIVATE_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
# Qt serves AT-SPI only when told a screen reader is there.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
atspi_python=""
# The system's Python carries the Debian package; another one first on PATH may not.
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import pyatspi' 2>/dev/null; then atspi_python=$candidate; break; fi
done
atspi_script=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../window/atspi.py")
atspi_ready() { [ -n "${ORVANE_PRIVATE_BUS:-}" ] && [ -n "$atspi_python" ]; }
atspi_runtime_dir() { dbus-update-activation-environment XDG_RUNTIME_DIR; }
atspi() { "$atspi_python" "$atspi_script" "$@"; }
