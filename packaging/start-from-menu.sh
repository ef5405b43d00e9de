#!/bin/sh
# What the menu entry runs. The menu starts programs in the home folder, where
# the snapshot written every second would land among the user's own files; so
# the program starts in a folder of its own instead, Orvane/ in the pictures
# folder (or in the home folder where there is none), made when missing.
# From a terminal the program is started directly and keeps its directory.
set -eu
fail() {
    echo "Orvane: $*" >&2
    exit 1
}
here=$(dirname -- "$(readlink -f -- "$0")")
program=$here/@ORVANE_PROGRAM_FROM_LAUNCHER@

home=${HOME:-}
[ -n "$home" ] && [ -d "$home" ] || fail "no home folder"
# The name is the user's setting: it is only ever passed quoted, as one word.
pictures=$(xdg-user-dir PICTURES 2>/dev/null) || pictures=""
case $pictures in
/*) [ -d "$pictures" ] || pictures=$home ;;
*) pictures=$home ;;
esac
pictures=$(cd -P -- "$pictures" && pwd -P) || fail "cannot enter $pictures"

# A folder of that name that is a link, or someone else's, is not entered:
# the snapshots would go wherever it leads.
folder=${pictures%/}/Orvane
[ -e "$folder" ] || [ -L "$folder" ] || mkdir -- "$folder" || fail "cannot make $folder"
[ ! -L "$folder" ] && [ -d "$folder" ] && [ -O "$folder" ] || fail "$folder is not a folder of your own"
cd -P -- "$folder" || fail "cannot enter $folder"
# Entered as checked, not through a link put there in between.
[ "$(pwd -P)" = "$folder" ] && [ -O . ] || fail "$folder is not a folder of your own"
exec "$program"
