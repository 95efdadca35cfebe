#!/usr/bin/env bash
# The meter on a real X server with a window manager that draws frames (openbox), on a fresh
# profile, at 1280x800 and 1920x1080: every window it shows lies wholly on the screen with its
# frame (title bar and borders), at the first start and after the key sequence that once threw
# the mini window to twice its coordinates (Mini View Mode, click the mini, F1, click, F3).
#
# usage: placement_wm.sh BIN_DIR [SHOT_DIR]   (SHOT_DIR: keep a screenshot of each step there)
# Exits 77 (skipped) when Xvfb, openbox, xdotool or xwininfo is missing.
set -u
bin=$1
shots=${2:-}
for tool in Xvfb openbox xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
scratch=$(mktemp -d /tmp/vlm-placement.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0

# A display of our own (40-49) that nobody holds.
free_display() {
  for n in 40 41 42 43 44 45 46 47 48 49; do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || { echo "$n"; return 0; }
  done
  return 1
}

wait_until() {  # tenths of a second, command...
  local tries=$1; shift
  for ((i = 0; i < tries; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# Every mapped top-level window of the meter, as "id x y w h" of its frame.
frames() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    local info; info=$(xwininfo -frame -id "$id" 2>/dev/null) || continue
    grep -q 'IsViewable' <<<"$info" || continue
    local x y w h l=0 r=0 t=0 b=0
    x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
    w=$(awk '/^ *Width:/ {print $2}' <<<"$info")
    h=$(awk '/^ *Height:/ {print $2}' <<<"$info")
    # Qt's helper windows (1x1) are not windows a user sees.
    [ "$w" -le 10 ] && [ "$h" -le 10 ] && continue
    # The frame the window manager drew around the client: left, right, top, bottom.
    local ext
    ext=$(xprop -id "$id" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ' ')
    [ -n "$ext" ] && IFS=, read -r l r t b <<<"$ext"
    echo "$id $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
  done
}

check() {  # step, screen width, screen height, meter pid
  local step=$1 sw=$2 sh=$3 n=0
  while read -r id x y w h; do
    [ -z "$id" ] && continue
    n=$((n + 1))
    local name; name=$(xdotool getwindowname "$id" 2>/dev/null)
    if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + w)) -gt "$sw" ] || [ $((y + h)) -gt "$sh" ]; then
      echo "FAIL ${sw}x${sh} $step: \"$name\" frame at $x,$y ${w}x${h} leaves the screen"
      failures=$((failures + 1))
    else
      echo "ok   ${sw}x${sh} $step: \"$name\" frame at $x,$y ${w}x${h}"
    fi
  done < <(frames "$4")
  if [ "$n" -eq 0 ]; then
    echo "FAIL ${sw}x${sh} $step: no window of the meter is shown"
    failures=$((failures + 1))
  fi
  [ -n "$shots" ] && import -window root "$shots/placement-${sw}x${sh}-$step.png" 2>/dev/null
}

for size in 1280x800 1920x1080; do
  sw=${size%x*}; sh=${size#*x}
  n=$(free_display) || { echo "SKIP: no free display in :40-:49"; exit 77; }
  export DISPLAY=:$n
  Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!; pids+=("$xvfb")
  wait_until 100 xprop -root || { echo "FAIL: Xvfb :$n did not start"; exit 1; }
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!; pids+=("$wm")
  wait_until 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    { echo "FAIL: openbox did not start"; exit 1; }

  profile="$scratch/$size"
  mkdir -p "$profile/config" "$profile/common" "$profile/autostart"
  mkdir -m 700 -p "$profile/runtime"
  XDG_CONFIG_HOME="$profile/config" XDG_RUNTIME_DIR="$profile/runtime" \
    VLM_COMMON_APPDATA="$profile/common" VLM_AUTOSTART_DIR="$profile/autostart" \
    QT_QPA_PLATFORM=xcb PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    "$bin/VelmoraMeter" >"$profile/meter.err" 2>&1 &
  meter=$!; pids+=("$meter")
  wait_until 150 sh -c "xdotool search --onlyvisible --pid $meter | grep -q ." ||
    { echo "FAIL ${size}: the meter shows no window"; cat "$profile/meter.err"; failures=$((failures + 1)); continue; }
  sleep 1.5  # the frame arrives after the map
  check first-start "$sw" "$sh" "$meter"

  # Mini View Mode from the context menu (its first item).
  main=$(frames "$meter" | head -1)
  read -r id x y w h <<<"$main"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3; sleep 0.7
  xdotool key Down Return
  mini_frame() { frames "$meter" | awk '$4 < 120 && $5 < 120 {print}' | head -1; }
  for ((i = 0; i < 50; i++)); do mini=$(mini_frame); [ -n "$mini" ] && break; sleep 0.2; done
  sleep 1  # its frame, if the window manager gives it one
  if [ -z "$mini" ]; then
    echo "FAIL ${size}: no mini window after Mini View Mode"; failures=$((failures + 1))
  else
    read -r mid mx my mw mh <<<"$mini"
    check mini-view "$sw" "$sh" "$meter"
    xdotool mousemove $((mx + mw / 2)) $((my + mh / 2)) click 1; sleep 0.7
    xdotool key F1
    for ((i = 0; i < 50; i++)); do [ "$(frames "$meter" | wc -l)" -ge 2 ] && break; sleep 0.2; done
    sleep 1
    check after-F1 "$sw" "$sh" "$meter"
    # The help message (no browser opener here) is closed by its button: Return.
    xdotool key Return; sleep 0.7
    xdotool mousemove $((mx + mw / 2)) $((my + mh / 2)) click 1; sleep 0.7
    xdotool key F3
    names() { for i in $(xdotool search --onlyvisible --pid "$meter"); do xdotool getwindowname "$i"; done; }
    for ((i = 0; i < 50; i++)); do names | grep -q Configuration && break; sleep 0.2; done
    sleep 1
    check after-F3 "$sw" "$sh" "$meter"
    mini2=$(frames "$meter" | awk '$4 < 120 && $5 < 120 {print}' | head -1)
    read -r _ mx2 my2 _ _ <<<"$mini2"
    if [ -z "$mini2" ] || [ "$mx2" != "$mx" ] || [ "$my2" != "$my" ]; then
      echo "FAIL ${size}: the mini window moved from $mx,$my to ${mx2:-nowhere},${my2:-}"
      failures=$((failures + 1))
    else
      echo "ok   ${size}: the mini window stayed at $mx,$my"
    fi
    if ! names | grep -q Configuration; then
      echo "FAIL ${size}: F3 in the mini view opened no Configuration window"
      failures=$((failures + 1))
    fi
  fi
  kill "$meter" "$wm" "$xvfb" 2>/dev/null
  wait "$meter" "$wm" "$xvfb" 2>/dev/null
  pids=()
done
[ "$failures" -eq 0 ] || { echo "$failures placement failures"; exit 1; }
echo "every window on screen with its frame"
