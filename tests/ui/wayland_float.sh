#!/usr/bin/env bash
# The meter under a tiling Wayland compositor (sway, headless, software rendering): the main
# window and the mini view float at their own size instead of being tiled over the screen.
# (That such a session leaves the saved position alone is tested offscreen, in test_access.cpp.)
#
# sway will not run as root, so the compositor and the meter run as user 65534 (nobody) with
# a runtime folder and profile of their own; as another user the test needs root.
#
# usage: wayland_float.sh BIN_DIR [SHOT_DIR]   (SHOT_DIR: keep a grim screenshot of each step)
# Exits 77 (skipped) when sway, swaymsg, the Qt Wayland plug-in or root is missing, or when the
# compositor does not start.
set -u
bin=$1
shots=${2:-}
for tool in sway swaymsg setpriv python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "SKIP: running the compositor as another user needs root"; exit 77; }
ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so >/dev/null 2>&1 ||
  { echo "SKIP: Qt's Wayland plug-in (qt6-wayland) is not installed"; exit 77; }

user=65534
scratch=$(mktemp -d /tmp/vlm-wayland.XXXXXX)
chmod 755 "$scratch"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT
# The programs run from a copy the other user can reach; help and database stay out of it.
mkdir -p "$scratch/bin" "$scratch/run" "$scratch/home"
cp "$bin/VelmoraMeter" "$scratch/bin/"
chmod 700 "$scratch/run"
chown -R "$user:$user" "$scratch/run" "$scratch/home"
chmod 755 "$scratch/bin"
printf 'output HEADLESS-1 resolution 1280x800\n' >"$scratch/sway.conf"
chmod 644 "$scratch/sway.conf"

as_user() {
  setpriv --reuid=$user --regid=$user --clear-groups env -i PATH=/usr/bin:/bin \
    HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/home/config" \
    VLM_COMMON_APPDATA="$scratch/home/common" VLM_AUTOSTART_DIR="$scratch/home/autostart" \
    WAYLAND_DISPLAY=wayland-1 QT_QPA_PLATFORM=wayland LC_ALL=C.UTF-8 "$@"
}

wait_until() {  # tenths of a second, command...
  local tries=$1; shift
  for ((i = 0; i < tries; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

as_user WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway -c "$scratch/sway.conf" >"$scratch/sway.log" 2>&1 &
pids+=($!)
if ! wait_until 100 test -S "$scratch/run/wayland-1"; then
  echo "SKIP: sway did not start:"; tail -5 "$scratch/sway.log"; exit 77
fi
wait_until 50 compgen -G "$scratch/run/sway-ipc.*.sock" || { echo "SKIP: no sway IPC socket"; exit 77; }
ipc=$(compgen -G "$scratch/run/sway-ipc.*.sock" | head -1)
tree() { as_user swaymsg -s "$ipc" -t get_tree -r; }

# The meter's views in the compositor's tree as "floating|tiled w h name", one a line.
views() {
  tree | python3 -c '
import json, sys
def walk(node, floating):
    for child in node.get("nodes", []):
        walk(child, floating)
    for child in node.get("floating_nodes", []):
        walk(child, True)
    if node.get("type") in ("con", "floating_con") and node.get("pid"):
        r = node["rect"]
        print("floating" if floating else "tiled", r["width"], r["height"], "app_id=%s" % node.get("app_id"))
walk(json.load(sys.stdin), False)'
}

failures=0
shot() {
  [ -n "$shots" ] || return 0
  mkdir -p "$shots"
  command -v grim >/dev/null &&
    as_user grim -o HEADLESS-1 "$scratch/run/shot.png" 2>/dev/null && cp "$scratch/run/shot.png" "$shots/$1.png"
}
expect_floating() {  # step, largest width, largest height
  local line ok=0
  for ((i = 0; i < 50; i++)); do
    line=$(views)
    [ -n "$line" ] && break
    sleep 0.1
  done
  echo "$1: $line"
  while read -r mode w h name; do
    [ -z "$mode" ] && continue
    if [ "$mode" != floating ] || [ "$w" -gt "$2" ] || [ "$h" -gt "$3" ]; then
      echo "FAIL $1: $name is $mode at ${w}x$h (wanted floating within $2x$3)"
      failures=$((failures + 1))
    fi
    ok=1
  done <<<"$line"
  [ $ok -eq 1 ] || { echo "FAIL $1: no window of the meter in the tree"; failures=$((failures + 1)); }
}

# A stored position, as an X11 session left it.
as_user "$scratch/bin/VelmoraMeter" >"$scratch/meter.log" 2>&1 &
pids+=($!)
meter=${pids[-1]}
wait_until 200 test -S "$scratch/run/VelmoraMeter.socket" ||
  { echo "FAIL: the meter did not come up under Wayland"; cat "$scratch/meter.log"; exit 1; }
sleep 0.5
expect_floating main 600 400
shot sway-main

as_user "$scratch/bin/VelmoraMeter" --mini >>"$scratch/meter.log" 2>&1
sleep 0.5
expect_floating mini 120 120
shot sway-mini

kill "$meter"
wait "$meter" 2>/dev/null
[ $failures -eq 0 ] || { echo "sway log:"; tail -20 "$scratch/sway.log"; echo "meter log:"; cat "$scratch/meter.log"; }
exit $((failures > 0))
