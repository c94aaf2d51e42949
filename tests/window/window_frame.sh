#!/usr/bin/env bash
# Runs the real korvel-ranvik on a private X server under a real window manager (openbox, which
# decorates windows with a title bar and borders) and checks the window's outer frame: 468 x 325
# at 50, 50, whatever the decorations take; and that the window can be made larger, never smaller
# (its size hints: the client area as laid out the least, no greatest). The frame is the client window's position and size
# as the X server reports them, widened by the _NET_FRAME_EXTENTS the window manager sets.
# It runs under a session bus of its own. Every step waits for the event it needs
# (scripts/lib/wait.sh) and names it when it does not come; a display or window manager that does
# not come up is started again. When it fails, it prints the logs of Xvfb, openbox and the tool.
#   window_frame.sh KORVEL_RANVIK PING_WINDOW
set -euo pipefail
scripts=$(dirname "$(realpath "$0")")/../../scripts
# shellcheck source=scripts/lib/session_bus.sh
source "$scripts/lib/session_bus.sh"
own_session_bus window_frame "$0" "$@"
binary=$(realpath "$1")
ping_window=$(realpath "$2")
for tool in Xvfb openbox xdotool xprop xwininfo; do
  command -v "$tool" >/dev/null || { echo "window_frame: $tool is missing (scripts/setup --for-tests installs it)" >&2; exit 1; }
done

# shellcheck source=scripts/lib/at_exit.sh
source "$scripts/lib/at_exit.sh"
# shellcheck source=scripts/lib/private_display.sh
source "$scripts/lib/private_display.sh"
# shellcheck source=scripts/lib/window.sh
source "$scripts/lib/window.sh"
# shellcheck source=scripts/lib/wait.sh
source "$scripts/lib/wait.sh"

work=$(mktemp -d)
at_exit rm -rf "$work"

# Each says why, with its log, when it does not come up.
start_private_display "$work" window_frame || exit 1
export DISPLAY=$private_display
start_window_manager "$work" window_frame || exit 1
at_exit show_on_failure "$work/xvfb.log" "$work/openbox.log" "$work/tool.log"

# Nothing is queried: the address only has to be a valid setting.
mkdir -p "$work/home"
env -u http_proxy -u HTTP_PROXY HOME="$work/home" XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb \
  KORVEL_RANVIK_WEB_HOST=127.0.0.1:1 "$binary" >"$work/tool.log" 2>&1 &
at_exit stop_process $!
window=$(wait_for_window Korvel-Ranvik "$kr_event_seconds") ||
  { echo "window_frame: the window never appeared" >&2; exit 1; }

# "left right top bottom" of the decorations and "x y width height" of the client window.
extents() { xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ','; }
client() {
  xwininfo -id "$window" | awk -F: '/Absolute upper-left X/ {x=$2} /Absolute upper-left Y/ {y=$2}
    /^ *Width/ {w=$2} /^ *Height/ {h=$2} END {print x+0, y+0, w+0, h+0}'
}
frame=""
decorations=""
# Reads the frame now; true when it is where it belongs.
frame_in_place() {
  decorations=$(extents)
  [ -n "$decorations" ] || return 1
  read -r left right top bottom <<<"$decorations"
  read -r x y width height <<<"$(client)"
  frame="$((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom))"
  [ "$frame" = "50 50 468 325" ]
}
# The window manager frames the window after it is shown, and the tool may answer that by moving
# or resizing it.
if ! wait_until "$kr_event_seconds" "the frame to be 50 50 468 325 (x y width height)" frame_in_place; then
  [ -n "$decorations" ] || { echo "window_frame: openbox set no _NET_FRAME_EXTENTS" >&2; exit 1; }
  echo "window_frame: the frame is at $frame (x y width height), not 50 50 468 325;" \
    "decorations $decorations (left right top bottom)" >&2
  exit 1
fi
[ "$decorations" != "0 0 0 0" ] || { echo "window_frame: openbox drew no decorations" >&2; exit 1; }
# Still so once the tool has handled every event that came before a ping, the window manager's
# framing among them: it did not move the window in answer.
"$ping_window" "$window" "$kr_event_seconds" || { echo "window_frame: the tool did not answer a ping" >&2; exit 1; }
frame_in_place || { echo "window_frame: the frame moved to $frame" >&2; exit 1; }
# Resizable: the window asks for its laid-down client area at least and sets no greatest size.
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q "minimum size: $width by $height\$" <<<"$hints" ||
  { echo "window_frame: the least size is not the client area $width x $height: $hints" >&2; exit 1; }
if grep -q "maximum size" <<<"$hints"; then echo "window_frame: the window sets a greatest size: $hints" >&2; exit 1; fi
laid_down="$width $height"
# Made larger through the window manager, it keeps the size it was given: the tool does not fit it
# back to the laid-down frame.
xdotool windowsize "$window" $((width + 150)) $((height + 120))
larger() { read -r _ _ width height <<<"$(client)"; [ "$width $height" = "$((${laid_down% *} + 150)) $((${laid_down#* } + 120))" ]; }
wait_until "$kr_event_seconds" "the client area to be 150 x 120 px larger than $laid_down" larger ||
  { echo "window_frame: made larger, the client area is $width x $height (laid out: $laid_down)" >&2; exit 1; }
"$ping_window" "$window" "$kr_event_seconds" || { echo "window_frame: the tool did not answer a ping" >&2; exit 1; }
larger || { echo "window_frame: made larger, the window went back to $width x $height" >&2; exit 1; }
echo "window_frame: frame 50 50 468 325 under openbox, decorations $decorations, client $laid_down, made larger $width x $height"
