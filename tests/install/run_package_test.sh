#!/usr/bin/env bash
# The Debian packages as CPack makes them, looked at without installing them:
# their control fields and dependencies, their files, no maintainer scripts,
# lintian, and the program started from the extracted package in an X server.
# Nothing of the machine is changed, and no package manager's lock is taken.
# Usage: run_package_test.sh <cpack> <build dir> <scratch dir> <version>
set -euo pipefail
cpack=$1 build=$2 scratch=$3 version=$4
fail() { echo "package test: $*" >&2; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps lintian Xvfb xdotool; do
  command -v $tool >/dev/null || fail "$tool missing (run scripts/setup.sh test)"
done
rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" || { cat "$scratch/cpack.log"; fail "cpack failed"; }
program=$scratch/orvane_${version}_$(dpkg --print-architecture).deb
development=$scratch/orvane-dev_${version}_$(dpkg --print-architecture).deb
[ -f "$program" ] && [ -f "$development" ] || fail "not the two packages: $(cd "$scratch" && ls ./*.deb)"

field() { dpkg-deb -f "$1" "$2"; }
# Every dependency must name a package this machine knows of (one of its
# alternatives, at least): a misspelt name would make the package uninstallable.
check_depends() {
  local deb=$1 depends entry alternative known
  depends=$(field "$deb" Depends)
  IFS=, read -r -a entries <<<"$depends"
  for entry in "${entries[@]}"; do
    known=""
    IFS='|' read -r -a alternatives <<<"$entry"
    for alternative in "${alternatives[@]}"; do
      alternative=$(awk '{print $1}' <<<"$alternative")
      [ "$alternative" = orvane ] && known=yes
      apt-cache show "$alternative" >/dev/null 2>&1 && known=yes
    done
    [ -n "$known" ] || fail "$(basename "$deb"): no package of '$entry' is known here"
  done
  echo "$depends"
}
for deb in "$program" "$development"; do
  [ "$(field "$deb" Version)" = "$version" ] || fail "$(basename "$deb"): version $(field "$deb" Version), not $version"
  [ -n "$(field "$deb" Maintainer)" ] || fail "$(basename "$deb"): no maintainer"
  [ "$(field "$deb" Description | wc -l)" -gt 1 ] || fail "$(basename "$deb"): no long description"
  # Nothing of either is a shared library on the loader's path: no ldconfig, no scripts at all.
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Ev '^\./(control|md5sums)?$' || true)
  [ -z "$scripts" ] || fail "$(basename "$deb") has maintainer scripts or triggers: $scripts"
done
depends=$(check_depends "$program")
for want in libqt6widgets6 libv4lconvert0 libturbojpeg0 qt6-qpa-plugins "fonts-wqy-microhei | fonts-noto-cjk | fonts-arphic-uming"; do
  [[ "$depends" == *"$want"* ]] || fail "orvane's Depends lacks $want: $depends"
done
# FFmpeg comes with the recorder module, which only a recording loads.
[[ "$depends" == *libavformat* ]] || fail "orvane's Depends lacks FFmpeg's libavformat: $depends"
dev_depends=$(check_depends "$development")
for want in "orvane (= $version)" qt6-base-dev libv4l-dev libturbojpeg0-dev libpipewire-0.3-dev libspa-0.2-dev libyuv-dev pkgconf; do
  [[ "$dev_depends" == *"$want"* ]] || fail "orvane-dev's Depends lacks $want: $dev_depends"
done

# The files: each package its own, none in both.
root=$scratch/root
dpkg-deb -x "$program" "$root"
dpkg-deb -x "$development" "$scratch/dev-root"
"$(dirname "$0")/check_run_paths.sh" "$root" "$scratch/dev-root" || fail "a run path takes libraries from the working directory"
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort; }
shared=$(comm -12 <(contents "$program") <(contents "$development"))
[ -z "$shared" ] || fail "files in both packages: $shared"
for file in bin/Orvane share/applications/org.orvane.Orvane.desktop share/man/man1/Orvane.1.gz share/doc/orvane/copyright \
    share/doc/orvane/changelog.gz share/metainfo/org.orvane.Orvane.metainfo.xml; do
  [ -f "$root/usr/$file" ] || fail "orvane lacks usr/$file"
done
[ -n "$(find "$root/usr/lib" -name orvane-recorder.so)" ] || fail "orvane lacks the recorder module"
[ ! -e "$root/usr/include" ] || fail "orvane holds headers"
for file in include/orvane/EzCapCamera.h share/doc/orvane-dev/copyright; do
  [ -f "$scratch/dev-root/usr/$file" ] || fail "orvane-dev lacks usr/$file"
done
[ -n "$(find "$scratch/dev-root/usr/lib" -name OrvaneConfig.cmake)" ] || fail "orvane-dev lacks the CMake package"
[ -n "$(find "$scratch/dev-root/usr/lib" -name 'liborvane_capture_component.a')" ] || fail "orvane-dev lacks the static libraries"
[ ! -e "$scratch/dev-root/usr/bin" ] || fail "orvane-dev holds the program"
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/org.orvane.Orvane.desktop")
[ -x "$root$exec_line" ] || fail "the menu entry runs $exec_line, which the package does not hold"
# The changelog's latest entry is this version.
zcat "$root/usr/share/doc/orvane/changelog.gz" | head -1 | grep -q "^orvane ($version)" || fail "the changelog's latest entry is not $version"

# lintian: no error and no warning (the remaining remarks are informational).
lintian --fail-on error,warning "$program" "$development" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log"; fail "lintian"; }
grep -v 'root privileges' "$scratch/lintian.log" | sed 's/^/  /' || true

# The program as installed starts: the extracted one, with its module found
# beside it by its run path, and the machine's libraries.
work=$(mktemp -d)
app_pid=""
source "$(dirname "$0")/../support/x_server.sh"
trap 'kill $app_pid $x_server_pid 2>/dev/null || true; rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work
start_x_server 1024 768 "$work/xvfb.log" || { cat "$work/xvfb.log"; fail "no X server could be reached"; }
(cd "$work" && CAPTURE_DRIVERS=pattern exec "$root/usr/bin/Orvane") >"$work/app.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --pid $app_pid --name '^Orvane' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$window" ] || { cat "$work/app.log"; fail "the packaged program showed no window"; }
kill "$app_pid"
wait "$app_pid" || fail "the packaged program ended with $? on SIGTERM"
app_pid=""
echo "package test: passed ($(basename "$program"), $(basename "$development"))"
