#!/usr/bin/env bash
# The real program on a desktop: an X server with a window manager, looked at
# through screenshots as a user would:
#  1. the title, where the outer frame opens, and the enabled and disabled look
#     of every button whose state opening and closing changes;
#  2. the keys of the focused scroll bar and the Tab order;
#  3. the message box centred on the screen and the source dialog over the main
#     window, both children of it, Alt+F4 and the close box, and no effect of Qt's own
#     command-line options;
#  4. the layout read at 144 pixels per inch and at screen scales 1.5 and 2.
# Usage: run_desktop_test.sh <program> <layout probe>
set -euo pipefail
exe=$(realpath "$1")
probe=$(realpath "$2")
for tool in Xvfb openbox xdotool xprop xwininfo import convert; do
  command -v $tool >/dev/null || { echo "desktop test: $tool missing (run scripts/setup.sh)"; exit 1; }
done
work=$(mktemp -d)
app_pid=""
source "$(dirname "$0")/../support/x_server.sh"
trap 'kill $app_pid $wm_pid $x_server_pid 2>/dev/null || true; rm -rf "$work"' EXIT
screen_w=1280 screen_h=960
export XDG_RUNTIME_DIR=$work
start_desktop $screen_w $screen_h "$work" || { echo "desktop test: no X server with a window manager could be started"; exit 1; }

status=0
fail() { echo "desktop test: $*"; status=1; }
cd "$work"

# ---- The program and its window ----
# The first visible window with this title once the window manager has framed it.
find_window() {
  local found=""
  for _ in $(seq 300); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$found" ] && xprop -id "$found" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' && break
    sleep 0.1
  done
  echo "$found"
}
start_app() {
  CAPTURE_DRIVERS=$1 "$exe" "${@:2}" >"$work/app.log" 2>&1 &
  app_pid=$!
  window=$(find_window '^Orvane V1.0$')
  [ -n "$window" ] || { echo "desktop test: no window titled 'Orvane V1.0'"; cat "$work/app.log"; exit 1; }
  sleep 0.5
  client_geometry "$window"
  X=$cx Y=$cy
}
# Client area (cx, cy, cw, ch) and outer frame (fx, fy, fw, fh) of a window.
client_geometry() {
  local info extents
  info=$(xwininfo -id "$1")
  cx=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")
  cy=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
  cw=$(awk '/^ *Width:/ {print $NF}' <<<"$info")
  ch=$(awk '/^ *Height:/ {print $NF}' <<<"$info")
  # The window manager sets the extents once it has framed the window.
  extents=""
  for _ in $(seq 100); do
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep '=' | sed 's/.*= //; s/,//g' || true)
    [ -n "$extents" ] && break
    sleep 0.1
  done
  [ -n "$extents" ] || { fail "the window manager gave window $1 no frame extents"; extents="0 0 0 0"; }
  read -r el er et eb <<<"$extents"
  fx=$((cx - el)) fy=$((cy - et)) fw=$((cw + el + er)) fh=$((ch + et + eb))
}
shot() { import -window root "$work/$1.png"; }
# Screenshots as $1 until the control $2 looks other than in screenshot $3, for
# at most 3 s: on a busy machine the program may take a while to redraw.
shot_until_changed() {
  for _ in $(seq 15); do
    sleep 0.2
    shot "$1"
    [ "$(look_at "$1" "$2")" != "$(look_at "$3" "$2")" ] && return 0
  done
  return 0
}
# A crop's signature, to tell whether a control looks the same in two screenshots.
look() { convert "$work/$1.png" -crop "$4x$5+$((X + $2))+$((Y + $3))" +repage -format '%#' info:; }
# The darkest grey inside a button, its border and focus mark left out.
darkest() { convert "$work/$1.png" -crop "$(($4 - 10))x$(($5 - 10))+$((X + $2 + 5))+$((Y + $3 + 5))" +repage -colorspace gray -format '%[fx:int(255*minima+0.5)]' info:; }
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1; }
wait_exit() {
  for _ in $(seq 50); do kill -0 $app_pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 $app_pid 2>/dev/null; then fail "$1: the program did not end"; kill $app_pid; fi
  set +e; wait $app_pid; code=$?; set -e
  app_pid=""
  echo "$1: exit code $code"
  [ "$code" -eq 0 ] || fail "$1 ended the program with exit code $code"
}

# Controls by the layout at 96 pixels per inch: name left top width height.
declare -A rect=(
  [Button1]="0 336 81 25" [Button2]="88 336 81 25" [Button3]="0 368 81 25" [Button4]="88 368 81 25"
  [Button5]="632 352 97 41" [ScrollBar1]="264 336 225 17" [Edit1]="496 336 41 21"
  [GroupBox1]="0 0 361 321" [GroupBox2]="368 0 361 321")
look_at() { local r; read -r -a r <<<"${rect[$2]}"; look "$1" "${r[@]}"; }

start_app pattern
title=$(xprop -id "$window" _NET_WM_NAME | sed 's/^[^"]*"//; s/"$//')
echo "title '$title', frame at $fx,$fy ($fw x $fh), frame extents $el $er $et $eb"
[ "$title" = "Orvane V1.0" ] || fail "title '$title'"
[ "$fx" -eq 208 ] && [ "$fy" -eq 104 ] || fail "outer frame at $fx,$fy, not 208,104"

# ---- Enabled and disabled captions, at start, after 開啟 and after 關閉 ----
shot start
click 40 348                       # 開啟 (open)
shot_until_changed opened Button4 start
click 128 348                      # 關閉 (close)
shot_until_changed closed Button4 opened
# button: expected state at start, opened, closed (E enabled, D disabled)
while read -r button states; do
  read -r -a r <<<"${rect[$button]}"
  i=0
  row="$button:"
  for state in start opened closed; do
    dark=$(darkest $state "${r[@]}")
    want=${states:$i:1}
    i=$((i + 1))
    row+=" $state=$dark($want)"
    # Captions are drawn in the window-text colour when enabled, in grey when disabled.
    if [ "$want" = E ] && [ "$dark" -gt 80 ]; then fail "$button looks disabled after $state (darkest $dark)"; fi
    if [ "$want" = D ] && [ "$dark" -lt 110 ]; then fail "$button looks enabled after $state (darkest $dark)"; fi
  done
  echo "$row"
done <<'EOF'
Button1 EDE
Button4 DED
Button2 EEE
Button3 EEE
Button5 EEE
EOF

# ---- Keys on the focused scroll bar, read back from the edit box ----
click 516 346                      # into Edit1, then back to the scroll bar
shot unfocused
xdotool key shift+Tab
shot_until_changed focused ScrollBar1 unfocused
[ "$(look_at unfocused ScrollBar1)" != "$(look_at focused ScrollBar1)" ] || fail "the focused scroll bar shows no focus mark"
# key, then whether the edit box must look as after Home (H), as after End (E) or neither (-)
n=0 home="" end=""
cp "$work/focused.png" "$work/key0.png"
while read -r key want; do
  xdotool key "$key"
  n=$((n + 1))
  if [ "$want" = - ]; then shot_until_changed "key$n" Edit1 "key$((n - 1))"; else sleep 0.3; shot "key$n"; fi
  now=$(look_at "key$n" Edit1)
  [ "$key" = Home ] && home=$now
  [ "$key" = End ] && end=$now
  case "$want" in
    H) [ "$now" = "$home" ] || fail "scroll bar key $key (step $n) did not leave it at its minimum" ;;
    E) [ "$now" = "$end" ] || fail "scroll bar key $key (step $n) did not leave it at its maximum" ;;
    -) [ "$now" != "$home" ] && [ "$now" != "$end" ] || fail "scroll bar key $key (step $n) did not move it inwards" ;;
  esac
done <<'EOF'
Home H
Left H
Up H
Prior H
Right -
Left H
Down -
Up H
Next -
Prior H
End E
Right E
Down E
Next E
Left -
Right E
Up -
Down E
Prior -
Next E
EOF
echo "scroll bar keys checked in $n steps"

# ---- Tab order: from 開啟 round to 開啟, the disabled 設定攝影機 left out ----
xdotool mousemove $((X + 40)) $((Y + 348)) mousedown 1 mousemove $((X + 40)) $((Y + 200)) mouseup 1  # focus without a click
sleep 0.2
shot tab0
previous=Button1
visited=""
for step in 1 2 3 4 5 6; do
  xdotool key Tab
  case "$previous" in
    none | *" "*) sleep 0.5; shot "tab$step" ;;  # already wrong: nothing to wait for
    *) shot_until_changed "tab$step" "$previous" "tab$((step - 1))" ;;
  esac
  moved=""
  for control in Button1 Button2 Button3 Button4 ScrollBar1 Edit1 Button5 GroupBox1 GroupBox2; do
    [ "$control" = "$previous" ] && continue
    [ "$(look_at "tab$((step - 1))" $control)" != "$(look_at "tab$step" $control)" ] && moved+="$control "
  done
  moved=${moved% }
  visited+=" ${moved:-(nothing)}"
  previous=${moved:-none}
done
echo "Tab visits:$visited"
[ "$visited" = " Button2 Button3 ScrollBar1 Edit1 Button5 Button1" ] || fail "Tab order$visited"

xdotool key alt+F4
wait_exit "Alt+F4"

# ---- The close box; Qt's own options given on the command line change nothing ----
start_app pattern -qwindowtitle Renamed -reverse -style windows
shot options
[ "$(look_at options Button1)" = "$(look_at start Button1)" ] || fail "the window looks different with Qt's options on the command line"
xdotool mousemove $((fx + fw - 10)) $((fy + 10)) click 1
wait_exit "close box"

# ---- The message box and the driver's dialog: the main window's children ----
# check_dialog TITLE [over]: the window of that title belongs to the main window
# and its frame sits in the middle of the screen (with "over": of the main
# window, a title bar higher, as Qt places a dialog).
check_dialog() {
  local dialog owner dx dy main_fx main_fy main_fw main_fh
  dialog=$(find_window "$1")
  if [ -z "$dialog" ]; then fail "no window titled '$1'"; return; fi
  sleep 0.3
  owner=$(xprop -id "$dialog" WM_TRANSIENT_FOR 2>/dev/null | sed -n 's/.*window id # //p')
  [ "$((owner))" -eq "$window" ] || fail "'$1' belongs to window '$owner', not to the main window $window"
  if [ "${2:-}" = over ]; then
    client_geometry "$window"
    main_fx=$fx main_fy=$fy main_fw=$fw main_fh=$fh
    client_geometry "$dialog"
    dx=$((2 * fx + fw - 2 * main_fx - main_fw)) dy=$((2 * fy + fh - 2 * main_fy - main_fh))
    echo "'$1' frame at $fx,$fy ($fw x $fh): off the main window's centre by $((dx / 2)),$((dy / 2))"
    [ ${dx#-} -le 4 ] && [ ${dy#-} -le $((2 * et + 4)) ] || fail "'$1' not over the main window"
    return
  fi
  client_geometry "$dialog"
  dx=$((2 * fx + fw - screen_w)) dy=$((2 * fy + fh - screen_h))  # twice the offset from the centre
  echo "'$1' frame at $fx,$fy ($fw x $fh): off centre by $((dx / 2)),$((dy / 2))"
  [ ${dx#-} -le 4 ] && [ ${dy#-} -le 4 ] || fail "'$1' not centred on the screen"
}
start_app none
click 40 348                       # 開啟 (open): no camera answers
check_dialog '^Orvane$'
xdotool key Return
sleep 0.3
xdotool windowactivate --sync "$window" key alt+F4 2>/dev/null || xdotool key alt+F4
wait_exit "Alt+F4 after the message box"
start_app pattern
click 40 348                       # 開啟 (open)
sleep 0.5
click 128 380                      # 設定攝影機 (set up camera): the source dialog
check_dialog '^Video Source$' over
xdotool key Escape
sleep 0.3
xdotool windowactivate --sync "$window" key alt+F4 2>/dev/null || xdotool key alt+F4
wait_exit "Alt+F4 after the source dialog"

# ---- The layout at 144 pixels per inch and at screen scales 1.5 and 2 ----
convert -size 357x297 gradient:red-blue "$work/still.png"
run_probe() {
  mkdir -p "$work/$1"
  (cd "$work/$1" && env "${@:2}" CAPTURE_DRIVERS="image:$work/still.png" "$probe" panel.jpg >layout.txt 2>probe.log)
}
run_probe s1 QT_SCALE_FACTOR=1
run_probe ppi144 QT_ENABLE_HIGHDPI_SCALING=0 QT_FONT_DPI=144
run_probe s15 QT_SCALE_FACTOR=1.5
run_probe s2 QT_SCALE_FACTOR=2
for run in s1 ppi144 s15 s2; do
  grep -q misplaced "$work/$run/layout.txt" && fail "$run: a widget stands elsewhere than its control: $(grep misplaced "$work/$run/layout.txt")"
  [ -s "$work/$run/panel.jpg" ] || fail "$run: no JPEG file"
done
for run in s15 s2; do
  cmp -s "$work/s1/layout.txt" "$work/$run/layout.txt" || { fail "$run: the layout differs from scale 1"; diff "$work/s1/layout.txt" "$work/$run/layout.txt" || true; }
  cmp -s "$work/s1/panel.jpg" "$work/$run/panel.jpg" || fail "$run: the panel's JPEG differs from the one made at scale 1"
done
# At 144 pixels per inch: fonts by 144/96, then rectangles by the form font's
# text height over 13; controls aligned to a group box fill its client area.
awk -v fail=0 '
  function r(v) { return v < 0 ? -int(-v + 0.5) : int(v + 0.5) }
  FNR == 1 { run++; if (run == 2) th = $6; next }
  { name = $1; parent[name] = $2; l[run, name] = $3; t[run, name] = $4; w[run, name] = $5; h[run, name] = $6
    font[run, name] = $7; cap[run, name] = $8; aligned[name] = $10; names[name] = 1 }
  END {
    printf "form text height at 144 ppi: %d\n", th
    printf "%-12s %-18s %-18s %-7s %s\n", "control", "96 ppi", "144 ppi", "font", "caption"
    for (n in names) {
      printf "%-12s %3d,%3d %3dx%-3d    %3d,%3d %3dx%-3d    %2d->%-2d  %d/%d\n", n, l[1, n], t[1, n], w[1, n], h[1, n], l[2, n], t[2, n], w[2, n], h[2, n], font[1, n], font[2, n], cap[2, n], w[2, n]
      if (font[2, n] != r(font[1, n] * 1.5)) { print "font of " n " is " font[2, n] ", not " r(font[1, n] * 1.5); fail = 1 }
      if (cap[2, n] > w[2, n]) { print "caption of " n " is cut off"; fail = 1 }
      if (aligned[n]) {
        p = parent[n]
        if (l[2, n] != 2 || w[2, n] != w[2, p] - 4 || t[2, n] + h[2, n] != h[2, p] - 2) { print n " does not fill " p; fail = 1 }
        continue
      }
      if (l[2, n] != r(l[1, n] * th / 13) || t[2, n] != r(t[1, n] * th / 13) || w[2, n] != r(w[1, n] * th / 13) || h[2, n] != r(h[1, n] * th / 13)) {
        print n " is not where the scaling rule puts it"; fail = 1 }
    }
    # Siblings that overlap at 144 ppi must overlap at 96 as well.
    for (a in names) for (b in names) if (a < b && parent[a] == parent[b]) {
      o1 = l[1, a] < l[1, b] + w[1, b] && l[1, b] < l[1, a] + w[1, a] && t[1, a] < t[1, b] + h[1, b] && t[1, b] < t[1, a] + h[1, a]
      o2 = l[2, a] < l[2, b] + w[2, b] && l[2, b] < l[2, a] + w[2, a] && t[2, a] < t[2, b] + h[2, b] && t[2, b] < t[2, a] + h[2, a]
      if (o2 && !o1) { print a " and " b " overlap at 144 ppi only"; fail = 1 }
    }
    exit fail
  }' "$work/s1/layout.txt" "$work/ppi144/layout.txt" || fail "the layout at 144 pixels per inch"
exit $status
