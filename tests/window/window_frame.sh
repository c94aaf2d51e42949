#!/usr/bin/env bash
# Runs the real korvel-ranvik on a private X server under a real window manager (openbox, which
# decorates windows with a title bar and borders) and checks the window's outer frame: 468 x 325
# at 50, 50, whatever the decorations take. The frame is the client window's position and size
# as the X server reports them, widened by the _NET_FRAME_EXTENTS the window manager sets.
# It runs under a session bus of its own. When it fails, it prints the logs of Xvfb, openbox and
# the tool.
#   window_frame.sh KORVEL_RANVIK
set -euo pipefail
scripts=$(dirname "$(realpath "$0")")/../../scripts
# shellcheck source=scripts/lib/session_bus.sh
source "$scripts/lib/session_bus.sh"
own_session_bus window_frame "$0" "$@"
binary=$(realpath "$1")
for tool in Xvfb openbox xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "window_frame: $tool is missing (scripts/setup --for-tests installs it)" >&2; exit 1; }
done

# shellcheck source=scripts/lib/at_exit.sh
source "$scripts/lib/at_exit.sh"
# shellcheck source=scripts/lib/private_display.sh
source "$scripts/lib/private_display.sh"

work=$(mktemp -d)
at_exit rm -rf "$work"
at_exit show_on_failure "$work/xvfb.log" "$work/openbox.log" "$work/tool.log"

start_private_display "$work" window_frame || exit 1
export DISPLAY=$private_display

mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" openbox --sm-disable >"$work/openbox.log" 2>&1 &
at_exit stop_process $!
# The window manager is up once it announces itself on the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "window_frame: openbox did not start" >&2; exit 1; }

# Nothing is queried: the address only has to be a valid setting.
env -u http_proxy -u HTTP_PROXY HOME="$work/home" XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb \
  KORVEL_RANVIK_WEB_HOST=127.0.0.1:1 "$binary" >"$work/tool.log" 2>&1 &
at_exit stop_process $!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Korvel-Ranvik$' | head -n1)
[ -n "$window" ] || { echo "window_frame: the window never appeared" >&2; exit 1; }

# "left right top bottom" of the decorations and "x y width height" of the client window.
extents() { xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ','; }
client() {
  xwininfo -id "$window" | awk -F: '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2}
    /^ *Width/ {w=$2} /^ *Height/ {h=$2} END {print x+0, y+0, w+0, h+0}'
}
frame=""
decorations=""
# The window manager frames the window after it is shown; give the tool time to follow.
for _ in $(seq 50); do
  decorations=$(extents)
  if [ -n "$decorations" ]; then
    read -r left right top bottom <<<"$decorations"
    read -r x y width height <<<"$(client)"
    frame="$((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom))"
    [ "$frame" = "50 50 468 325" ] && break
  fi
  sleep 0.2
done
[ -n "$decorations" ] || { echo "window_frame: openbox set no _NET_FRAME_EXTENTS" >&2; exit 1; }
[ "$decorations" != "0 0 0 0" ] || { echo "window_frame: openbox drew no decorations" >&2; exit 1; }
if [ "$frame" != "50 50 468 325" ]; then
  echo "window_frame: the frame is at $frame (x y width height), not 50 50 468 325;" \
    "decorations $decorations (left right top bottom)" >&2
  exit 1
fi
# Still so a moment later: the window settled there.
sleep 0.5
read -r x y width height <<<"$(client)"
frame="$((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom))"
[ "$frame" = "50 50 468 325" ] || { echo "window_frame: the frame moved to $frame" >&2; exit 1; }
echo "window_frame: frame 50 50 468 325 under openbox, decorations $decorations, client $width x $height"
