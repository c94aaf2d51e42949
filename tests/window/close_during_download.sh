#!/usr/bin/env bash
# Runs the real korvel-ranvik on a private X server against a loopback server that accepts and
# never answers, queries, clicks 下一页 while the download waits, then closes the window as a
# window manager does (WM_DELETE_WINDOW). The program must end with status 0 (under
# AddressSanitizer: nothing leaked) well before the download's own 20 s time-out would have ended
# it, so the close cancelled the transfer; and the click held during the download must not have
# started a second download. It runs under a session bus of its own. Every step waits for the
# event it needs (scripts/lib/wait.sh), never for a fixed time, and names it when it does not come.
#   close_during_download.sh KORVEL_RANVIK CLOSE_WINDOW PING_WINDOW
set -euo pipefail
scripts=$(dirname "$(realpath "$0")")/../../scripts
# shellcheck source=scripts/lib/session_bus.sh
source "$scripts/lib/session_bus.sh"
own_session_bus close_during_download "$0" "$@"
binary=$(realpath "$1")
close_window=$(realpath "$2")
ping_window=$(realpath "$3")
for tool in Xvfb xdotool xwininfo import python3; do
  command -v "$tool" >/dev/null || { echo "close_during_download: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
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

# The stalling server writes its port, then one line per connection it accepts: "connection" and
# the time it came, in nanoseconds of the clock `date +%s%N` reads.
python3 -u - "$work/connections" >"$work/port" 2>&1 <<'PY' &
import socket, sys, time
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
held = []
with open(sys.argv[1], "w") as log:
    while True:
        connection, _ = server.accept()
        held.append(connection)  # never answered
        print("connection", time.time_ns(), file=log, flush=True)
PY
at_exit stop_process $!
wait_until "$kr_event_seconds" "the stalling server to print its port" test -s "$work/port" || exit 1
port=$(head -n1 "$work/port")

start_private_display "$work" close_during_download || exit 1
export DISPLAY=$private_display
mkdir -m 700 "$work/runtime"

env -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
  KORVEL_RANVIK_WEB_HOST="127.0.0.1:$port" KORVEL_RANVIK_IMAGE_HOST=img.test \
  "$binary" >"$work/tool.log" 2>&1 &
tool=$!
at_exit stop_process "$tool"
at_exit show_on_failure "$work/tool.log"

# Input is sent once the window is mapped and painted: keys and clicks sent to a window that is
# named but not yet shown go to the root window and are lost.
window=$(wait_for_window Korvel-Ranvik "$kr_event_seconds") ||
  { echo "close_during_download: the window never appeared" >&2; exit 1; }
wait_for_blank "$window" 280x250+5+30 "$kr_event_seconds" ||
  { echo "close_during_download: the window's empty list was never painted" >&2; exit 1; }
# Type a forum name into 编辑框_贴吧 (at 361,32, 95 x 20) and press Enter there.
xdotool mousemove --window "$window" 400 42 click 1
xdotool type --delay 20 good
xdotool key Return
wait_until "$kr_event_seconds" "the query to reach the server" test -s "$work/connections" ||
  { echo "close_during_download: the query never reached the server" >&2; exit 1; }
# Click 下一页 (at 384,98, 69 x 20) while the download waits; the tool must have read the click
# before the close comes, so that the click is held: it answers a ping sent after the click once
# it has read everything before the ping.
xdotool mousemove --window "$window" 418 108 click 1
"$ping_window" "$window" "$kr_event_seconds" ||
  { echo "close_during_download: the tool did not read the click on 下一页" >&2; exit 1; }

tool_running() { kill -0 "$tool" 2>/dev/null; }
tool_ended() { ! tool_running; }
start=$(kr_now_ns)
"$close_window" "$window"
wait_until "$kr_event_seconds" "the tool to end after its window was closed" tool_ended || exit 1
ended=$(kr_now_ns)
took=$(((ended - start) / 1000000))
status=0
wait "$tool" || status=$?
if [ "$status" -ne 0 ]; then
  echo "close_during_download: the tool exited with status $status" >&2
  exit 1
fi
# A transfer the close did not cancel would hold the program until the download's own time-out,
# 20 s after the connection came; ending before that, however slowly a loaded machine ends it,
# shows the cancel.
read -r _ connected <"$work/connections"
since_connection=$(((ended - connected) / 1000000))
if [ "$since_connection" -ge 19000 ]; then
  echo "close_during_download: the tool ended ${since_connection} ms after its download began (${took} ms after" \
    "the close), as the download's 20 s time-out would end it: the close did not cancel the transfer" >&2
  exit 1
fi
connections=$(wc -l <"$work/connections")
if [ "$connections" -ne 1 ]; then
  echo "close_during_download: $connections downloads were started; the held click must go with the window" >&2
  exit 1
fi
echo "close_during_download: closed during the download, ended ${took} ms after the close" \
  "(${since_connection} ms after the download began) with status 0, one download"
