#!/bin/sh
# What the menu entry runs. The menu starts programs in the home folder, where
# the snapshot written every second would land among the user's own files; so
# the program starts in a folder of its own instead, Orvane/ in the pictures
# folder (or in the home folder where there is none), made when missing.
# From a terminal the program is started directly and keeps its directory.
# Folder names are kept byte for byte: no command substitution carries one,
# since it would drop the name's trailing newlines.
set -eu
here=$(dirname -- "$(readlink -f -- "$0")")
program=$here/@ORVANE_PROGRAM_FROM_LAUNCHER@

# Started from a menu, standard error goes where nobody looks: the program
# itself shows the reason in a box, where there is a display to show it on.
fail() {
    echo "Orvane: $*" >&2
    if [ -n "${WAYLAND_DISPLAY:-}${DISPLAY:-}" ] && [ -x "$program" ]; then
        ORVANE_START_FAILURE="Orvane cannot start: $*" exec "$program"
    fi
    exit 1
}

home=${HOME:-}
[ -n "$home" ] && [ -d "$home" ] || fail "no home folder"
# The pictures folder as xdg-user-dir names it, read from the same file (shell
# syntax, which the user's setting is escaped in) without its word splitting;
# the name is only ever passed quoted, as one word. The slash keeps the
# substitution from dropping the name's trailing newlines.
dirs=${XDG_CONFIG_HOME:-$home/.config}/user-dirs.dirs
pictures=$(
    XDG_PICTURES_DIR=""
    if [ -f "$dirs" ]; then . "$dirs" >/dev/null 2>&1 || XDG_PICTURES_DIR=""; fi
    printf '%s/' "$XDG_PICTURES_DIR"
) || pictures=/
pictures=${pictures%/}
case $pictures in
/*) [ -d "$pictures" ] || pictures=$home ;;
*) pictures=$home ;;
esac
# cd -P leaves the physical path in PWD.
cd -P -- "$pictures" || fail "cannot enter $pictures"

# A folder of that name that is a link, or someone else's, is not entered:
# the snapshots would go wherever it leads.
folder=${PWD%/}/Orvane
if [ ! -e "$folder" ] && [ ! -L "$folder" ]; then
    why=$(mkdir -- "$folder" 2>&1) || fail "cannot make $folder (${why##*: })"
fi
[ ! -L "$folder" ] && [ -d "$folder" ] && [ -O "$folder" ] || fail "$folder is not a folder of your own"
cd -P -- "$folder" || fail "cannot enter $folder"
# Entered as checked, not through a link put there in between.
[ "$PWD" = "$folder" ] && [ -O . ] || fail "$folder is not a folder of your own"
exec "$program"
