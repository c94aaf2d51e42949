#!/usr/bin/env bash
# Runs the real korvel-ranvik on a private X server with a read-only home, XDG directories,
# working directory and TMPDIR, has it run one query against the sample forum server on loopback
# (a forum behind a bot check that sets a cookie and redirects back)
# until the page shows in its list, closes its window as a window manager would, and checks that
# it exited cleanly and left every one of those directories exactly as it found them: the tool
# writes no file and keeps nothing between runs.
# (Write permission is taken away too, but root ignores it; the listings are the real check.)
# It runs under a session bus of its own, as a desktop session does: without one, libdbus may
# start a bus through X11 for the tool (where dbus-x11 is installed), and that bus's files would
# show up here as the tool's.
#   writes_nothing.sh KORVEL_RANVIK CLOSE_WINDOW KORVEL_RANVIK_SAMPLE_SERVER
set -euo pipefail
scripts=$(dirname "$(realpath "$0")")/../../scripts
# shellcheck source=scripts/lib/session_bus.sh
source "$scripts/lib/session_bus.sh"
own_session_bus writes_nothing "$0" "$@"
binary=$(realpath "$1")
close_window=$(realpath "$2")
sample_server=$(realpath "$3")
for tool in Xvfb xdotool xwininfo import; do
  command -v "$tool" >/dev/null || { echo "writes_nothing: $tool is missing (scripts/setup --for-tests installs it)" >&2; exit 1; }
done
# shellcheck source=scripts/lib/sample_server.sh
source "$scripts/lib/sample_server.sh"
# shellcheck source=scripts/lib/window.sh
source "$scripts/lib/window.sh"
# shellcheck source=scripts/lib/private_display.sh
source "$scripts/lib/private_display.sh"
# shellcheck source=scripts/lib/wait.sh
source "$scripts/lib/wait.sh"

work=$(mktemp -d)
remove_work() {
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
at_exit remove_work

# The directories a program could write to.
home=$work/home
watched=("$home" "$work/config" "$work/cache" "$work/data" "$work/state" "$work/runtime" "$work/cwd" "$work/tmp")
mkdir -p "${watched[@]}" "$home/.config" "$home/.cache" "$home/.local/share"
chmod 700 "$work/runtime"

# The sample forum server; it serves every forum's ranking pages.
start_sample_server "$sample_server" --image-host img.test

start_private_display "$work" writes_nothing || exit 1
display=$private_display

listing() { for dir in "${watched[@]}"; do find "$dir" -printf '%p %y %m %s %T@\n'; done | sort; }
# XDG_RUNTIME_DIR stays 0700 as a session's is (Qt makes a new one elsewhere otherwise); it is
# watched all the same.
for dir in "${watched[@]}"; do [ "$dir" = "$work/runtime" ] || chmod -R a-w "$dir"; done
before=$(listing)

(
  cd "$work/cwd"
  exec env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
    HOME="$home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
    XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" TMPDIR="$work/tmp" \
    DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    KORVEL_RANVIK_WEB_HOST="$KORVEL_RANVIK_WEB_HOST" KORVEL_RANVIK_IMAGE_HOST=img.test \
    "$binary"
) >"$work/tool.log" 2>&1 &
tool=$!
stop_tool() { [ -z "$tool" ] || stop_process "$tool"; }
at_exit stop_tool

export DISPLAY="$display"
# The list's rows, below its header: empty until the query, filled after it.
list_rows=280x250+5+30
window=$(wait_for_window Korvel-Ranvik "$kr_event_seconds") ||
  { echo "writes_nothing: the window never appeared" >&2; cat "$work/tool.log" >&2; exit 1; }
wait_for_blank "$window" "$list_rows" "$kr_event_seconds" ||
  { echo "writes_nothing: the window was never painted" >&2; cat "$work/tool.log" >&2; exit 1; }
# Type a forum name into 编辑框_贴吧 (at 361,32, 95 x 20) and press Enter there; the query is
# seen at the server as a connection that was not there before. The forum's bot check sets a
# cookie and sends the request back to the same address: the page shows only when the window
# sends the cookie back, which it keeps in memory and nowhere else.
connections=$(sample_server_connections)
xdotool mousemove --window "$window" 400 42 click 1
xdotool type --delay 20 good-cookie
xdotool key Return
new_connection() { [ -n "$(comm -13 <(echo "$connections") <(sample_server_connections))" ]; }
wait_until "$kr_event_seconds" "the query to reach the server" new_connection ||
  { echo "writes_nothing: the query never reached the server" >&2; cat "$work/tool.log" >&2; exit 1; }
wait_for_content "$window" "$list_rows" "$kr_event_seconds" ||
  { echo "writes_nothing: the page was never shown" >&2; cat "$work/tool.log" >&2; exit 1; }
wait_for_still "$window" "$list_rows" "$kr_event_seconds" || exit 1

"$close_window" "$window"
status=0
tool_ended() { ! kill -0 "$tool" 2>/dev/null; }
wait_until "$kr_event_seconds" "the tool to exit after its window was closed" tool_ended ||
  { echo "writes_nothing: the tool did not exit when its window was closed" >&2; exit 1; }
wait "$tool" || status=$?
tool=""
if [ "$status" -ne 0 ]; then
  echo "writes_nothing: the tool exited with status $status" >&2
  cat "$work/tool.log" >&2
  exit 1
fi

after=$(listing)
if [ "$before" != "$after" ]; then
  echo "writes_nothing: the tool changed what it must leave alone:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
echo "writes_nothing: query sent, window closed, exit status 0, $(echo "$before" | wc -l) entries unchanged"
