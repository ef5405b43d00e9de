#!/usr/bin/env bash
# The menu entry as a desktop starts it: its Exec run in the home folder, with
# the user's pictures folder set (or not), must write the snapshots into a
# folder of its own there; a link planted in that folder's place is not
# followed, and a folder name with shell syntax in it is only a name. Started
# from a terminal the program keeps its directory. The window's X11 class is
# the one the entry names (and on Wayland its app_id), and a screenshot of it is kept for the AppStream file.
# Usage: run_menu_start_test.sh <cmake> <build dir> <scratch dir> <desktop id>
set -euo pipefail
cmake=$1 build=$2 scratch=$3 id=$4
fail() { echo "menu start test: $*" >&2; status=1; }
for tool in Xvfb xdotool xprop xwininfo import identify xdg-user-dir; do
  command -v $tool >/dev/null || { echo "menu start test: $tool missing (run scripts/setup.sh test)" >&2; exit 1; }
done
rm -rf "$scratch"
mkdir -p "$scratch"
prefix=$scratch/usr
for component in application recorder; do
  "$cmake" --install "$build" --prefix "$prefix" --component $component >>"$scratch/install.log"
done
desktop=$prefix/share/applications/$id.desktop
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$exec_line" ] || { echo "menu start test: Exec '$exec_line' is no installed program" >&2; exit 1; }

app_pid="" weston_pid=""
source "$(dirname "$0")/../support/x_server.sh"
trap 'kill $app_pid $weston_pid $x_server_pid 2>/dev/null || true' EXIT
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_x_server 1024 768 "$scratch/xvfb.log" || { cat "$scratch/xvfb.log"; exit 1; }
status=0

# The visible window of process $1 titled exactly $2 (xdotool's pattern also
# takes the main window's class, Orvane, for a title).
titled() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$1" --name "$2" 2>/dev/null || true); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$2" ] && { echo "$w"; return; }
  done
  return 0
}
# Starts $2... in the directory $1 as a user whose home is $HOME, opens the
# camera and waits for 2.bmp in the folder $want; "none" expects no window.
run_case() {
  local name=$1 dir=$2 want=$3 window="" ; shift 3
  (cd "$dir" && unset XDG_CONFIG_HOME && CAPTURE_DRIVERS=pattern exec "$@") >"$scratch/$name.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 100); do
    window=$(titled $app_pid 'Orvane V1.0')
    [ -n "$window" ] && break
    # Refused: the box that says why is up (no main window can come then).
    [ "$want" = none ] && [ -n "$(titled $app_pid Orvane)" ] && break
    kill -0 $app_pid 2>/dev/null || break
    sleep 0.1
  done
  if [ "$want" = none ]; then
    [ -z "$window" ] || fail "$name: the program started"
    # The reason on standard error, and for a user who started it from the menu, in the program's box.
    local box=""
    for _ in $(seq 100); do
      box=$(titled $app_pid Orvane)
      [ -n "$box" ] && break
      kill -0 $app_pid 2>/dev/null || break
      sleep 0.1
    done
    if [ -n "$box" ]; then
      import -window root "$scratch/$name.png"
      xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key Return
    else
      fail "$name: no box says why"
      kill $app_pid 2>/dev/null || true
    fi
    set +e; wait $app_pid; code=$?; set -e
    app_pid=""
    [ $code -eq 1 ] || fail "$name: the launcher ended with $code, not 1"
    grep -q "^Orvane: " "$scratch/$name.log" || fail "$name: standard error says nothing"
    echo "$name: not started ($code): $(cat "$scratch/$name.log")"
    return
  fi
  [ -n "$window" ] || { fail "$name: no window"; cat "$scratch/$name.log"; return; }
  xdotool mousemove --window "$window" 40 348 click 1   # 開啟 (open)
  for _ in $(seq 100); do [ -f "$want/2.bmp" ] && break; sleep 0.1; done
  if [ -f "$want/2.bmp" ]; then echo "$name: snapshot in ${want#"$scratch"/}"; else fail "$name: no 2.bmp in $want"; fi
  last_window=$window
}
stop_app() {
  kill $app_pid
  wait $app_pid || fail "exit code $? after SIGTERM"
  app_pid=""
}
# A fresh home folder, with the pictures folder $1 ("" for none configured).
new_home() {
  export HOME=$scratch/home-$2
  mkdir -p "$HOME"
  if [ -n "$1" ]; then
    mkdir -p "$HOME/.config" "$HOME/$1"
    # As xdg-user-dirs-update writes it: shell syntax, with $ ` " \ escaped.
    printf 'XDG_PICTURES_DIR="$HOME/%s"\n' "$(sed 's/[$`"\\]/\\&/g' <<<"$1")" >"$HOME/.config/user-dirs.dirs"
  fi
}

new_home Bilder configured
run_case configured "$HOME" "$HOME/Bilder/Orvane" "$exec_line"
# The window belongs to the menu entry: its class is the entry's StartupWMClass.
class=$(xprop -id "$last_window" WM_CLASS | sed 's/^[^=]*= //')
wm_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
echo "WM_CLASS $class, StartupWMClass $wm_class"
[ "$class" = "\"$wm_class\", \"$wm_class\"" ] || fail "WM_CLASS $class does not match StartupWMClass=$wm_class"
sleep 2.5  # the black-and-white copy is drawn every two seconds
info=$(xwininfo -id "$last_window")
import -window root -crop "$(awk '/^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} /Absolute upper-left X/ {x=$NF}
  /Absolute upper-left Y/ {y=$NF} END {print w "x" h "+" x "+" y}' <<<"$info")" +repage "$scratch/main-window.png"
stop_app
[ ! -e "$HOME/2.bmp" ] || fail "configured: 2.bmp in the home folder"
# The AppStream file's screenshot is this one (packaging/screenshots/): it must declare its size.
shot_size=$(identify -format '%w %h' "$scratch/main-window.png")
declared=$(sed -n 's/.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)".*/\1 \2/p' \
  "$prefix/share/metainfo/$id.metainfo.xml")
[ "$shot_size" = "$declared" ] || fail "the window's screenshot is $shot_size, the AppStream file declares $declared"
run_case "started again" "$HOME" "$HOME/Bilder/Orvane" "$exec_line" && stop_app

new_home "" unconfigured
run_case "no pictures folder" "$HOME" "$HOME/Orvane" "$exec_line" && stop_app

new_home 'Pics $(touch pwned) `touch pwned`; touch pwned' shell
run_case "shell syntax in the name" "$HOME" "$HOME/"'Pics $(touch pwned) `touch pwned`; touch pwned/Orvane' "$exec_line" && stop_app
[ -z "$(find "$scratch" -name pwned)" ] || fail "a folder name ran a command"

new_home Bilder planted
mkdir "$scratch/elsewhere"
ln -s "$scratch/elsewhere" "$HOME/Bilder/Orvane"
run_case "planted link" "$HOME" none "$exec_line"
[ -z "$(ls -A "$scratch/elsewhere")" ] || fail "planted link: written where the link leads"

# A home folder whose name ends in a newline is that folder, not the one without it.
export HOME=$scratch/home-newline$'\n'
mkdir -p "$HOME" "$scratch/home-newline"
run_case "home ending in a newline" "$HOME" "$HOME/Orvane" "$exec_line" && stop_app
[ ! -e "$scratch/home-newline/Orvane" ] || fail "home ending in a newline: started in the folder without the newline"

# On Wayland the window names its entry by app_id, which the program sends as it maps it.
if command -v weston >/dev/null; then
  weston --backend=headless-backend.so --socket=orvane-menu-test --idle-time=0 >"$scratch/weston.log" 2>&1 &
  weston_pid=$!
  for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/orvane-menu-test" ] && break; sleep 0.1; done
  WAYLAND_DISPLAY=orvane-menu-test QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=1 CAPTURE_DRIVERS=none \
    "$prefix/bin/Orvane" >"$scratch/wayland.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 100); do grep -q set_app_id "$scratch/wayland.log" && break; sleep 0.1; done
  kill $app_pid $weston_pid 2>/dev/null || true
  wait $app_pid 2>/dev/null || true
  app_pid=""
  app_id=$(sed -n 's/.*set_app_id("\(.*\)").*/\1/p' "$scratch/wayland.log" | head -1)
  echo "Wayland app_id '$app_id'"
  [ "$app_id" = "$id" ] || fail "the Wayland app_id is '$app_id', not $id"
else
  echo "no weston here: the Wayland app_id is not checked"
fi

mkdir "$scratch/terminal"
run_case terminal "$scratch/terminal" "$scratch/terminal" "$prefix/bin/Orvane" && stop_app
[ ! -e "$HOME/Bilder/Orvane/2.bmp" ] || fail "terminal: the program moved to the pictures folder"
exit $status
