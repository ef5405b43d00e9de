#!/usr/bin/env bash
# The Debian package: built by CPack, installed on this machine with dpkg, the
# installed program started in an X server to its window, removed again with
# none of its files left.
set -euo pipefail
cpack=$1 build=$2 scratch=$3 version=$4
fail() { echo "package test: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "package test: skipped, installing a package needs root"; exit 77; }
for tool in dpkg-shlibdeps Xvfb xdotool; do
  command -v $tool >/dev/null || fail "$tool missing (run scripts/setup.sh test)"
done
if dpkg-query -W -f='${db:Status-Abbrev}' orvane 2>/dev/null | grep -q '^i'; then
  fail "a package orvane is installed on this machine already; remove it first (dpkg -r orvane)"
fi

rm -rf "$scratch"
mkdir -p "$scratch"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" || { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(ls "$scratch"/orvane_*.deb)
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Version)" = "$version" ] || fail "version $(field Version), not the project's $version"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "no maintainer or description"
depends=$(field Depends)
for lib in libqt6widgets6 libv4l-0 libavformat libjpeg62-turbo qt6-qpa-plugins; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
[ ${#files[@]} -gt 0 ] || fail "the package holds no file"
dpkg-deb -x "$deb" "$scratch/unpacked"
"$(dirname "$0")/check_run_paths.sh" "$scratch/unpacked" || fail "a run path takes libraries from the working directory"
for file in "${files[@]}"; do [ ! -e "$file" ] || fail "$file is on this machine before the package is installed"; done

work=$(mktemp -d)
app_pid=""
source "$(dirname "$0")/../support/x_server.sh"
cleanup() {
  [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
  [ -z "$x_server_pid" ] || kill "$x_server_pid" 2>/dev/null || true
  dpkg --purge orvane >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT
dpkg -i "$deb" >"$scratch/dpkg.log" || { cat "$scratch/dpkg.log"; fail "dpkg -i failed"; }
[ "$(command -v Orvane)" = /usr/bin/Orvane ] || fail "Orvane is not on the path as /usr/bin/Orvane"

export XDG_RUNTIME_DIR=$work
start_x_server 1024 768 "$work/xvfb.log" || { cat "$work/xvfb.log"; fail "no X server could be reached"; }
(cd "$work" && CAPTURE_DRIVERS=pattern exec /usr/bin/Orvane) >"$work/app.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Orvane' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$window" ] || { cat "$work/app.log"; fail "the installed program showed no window"; }
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

dpkg --purge orvane >"$scratch/dpkg.log" || { cat "$scratch/dpkg.log"; fail "dpkg --purge failed"; }
! dpkg-query -W -f='${db:Status-Abbrev}' orvane 2>/dev/null | grep -q '^[ic]' || fail "dpkg still knows orvane"
for file in "${files[@]}"; do [ ! -e "$file" ] || fail "$file left behind"; done
echo "package test: passed (${#files[@]} files installed and removed)"
