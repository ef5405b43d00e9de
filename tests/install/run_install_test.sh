#!/usr/bin/env bash
# cmake --install into a scratch prefix: the program, its desktop entry, icons
# and metainfo where a desktop looks for them, valid, and naming one another.
set -euo pipefail
cmake=$1 build=$2 scratch=$3 id=$4 version=$5
fail() { echo "install test: $*" >&2; exit 1; }
rm -rf "$scratch" "$scratch.log"
# The program's package holds these two.
for component in application recorder; do
  "$cmake" --install "$build" --prefix "$scratch/usr" --component $component >>"$scratch.log"
done
share=$scratch/usr/share
desktop=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml
for file in "$scratch/usr/bin/Orvane" "$desktop" "$metainfo" \
    "$share/icons/hicolor/32x32/apps/$id.png" "$share/icons/hicolor/scalable/apps/$id.svg"; do
  [ -f "$file" ] || fail "missing ${file#"$scratch"/}"
done
[ -x "$scratch/usr/bin/Orvane" ] || fail "usr/bin/Orvane is not executable"

# FFmpeg is loaded only by a recording, through the recorder module, which the
# program finds by its run path.
module=$(find "$scratch/usr" -name orvane-recorder.so)
[ -n "$module" ] || fail "no recorder module installed"
needed() { readelf -d "$1" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'; }
! needed "$scratch/usr/bin/Orvane" | grep -E '^lib(av|sw)' || fail "the program itself links FFmpeg"
needed "$module" | grep -q '^libavformat' || fail "the recorder module does not link FFmpeg"
runpath=$(readelf -d "$scratch/usr/bin/Orvane" | sed -n 's/.*Library runpath: \[\(.*\)\]/\1/p')
module_dir=$(dirname "${module#"$scratch/usr/"}")
[ "$runpath" = "\$ORIGIN/../$module_dir" ] || fail "the program's run path '$runpath' does not lead to usr/$module_dir"
"$(dirname "$0")/check_run_paths.sh" "$scratch/usr" || fail "a run path takes libraries from the working directory"

desktop-file-validate "$desktop"
appstreamcli validate --no-net --pedantic "$metainfo"

# What the files say of each other must hold in the installed tree.
key() { sed -n "s/^$1=//p" "$desktop"; }
[ -x "$(key Exec)" ] && [[ "$(key Exec)" == "$scratch/usr/"* ]] || fail "Exec is '$(key Exec)', not a program installed here"
[ "$(key StartupNotify)" = true ] || fail "StartupNotify is '$(key StartupNotify)'"
[ -n "$(key StartupWMClass)" ] || fail "no StartupWMClass to tie the window to its entry"
[ -f "$share/man/man1/Orvane.1.gz" ] || fail "no manual page"
# The manual renders without a warning (its captions need a UTF-8 locale).
warnings=$(zcat "$share/man/man1/Orvane.1.gz" | LC_ALL=C.UTF-8 groff -ww -man -K utf8 -Tutf8 -z 2>&1)
[ -z "$warnings" ] || fail "the manual page: $warnings"
[ "$(key Icon)" = "$id" ] || fail "Icon is '$(key Icon)', not the installed icon's name"
grep -q '^Categories=AudioVideo;Video;' "$desktop" || fail "not among the video programs"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo names another desktop entry"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo's release is not the project's version $version"
file "$share/icons/hicolor/32x32/apps/$id.png" | grep -q 'PNG image data, 32 x 32' || fail "the 32 x 32 icon is not a 32 x 32 PNG"
# Nothing of the development files in the application's part.
[ ! -e "$scratch/usr/include" ] || fail "headers installed with the application"
echo "install test: passed"
