#!/usr/bin/env bash
# Runs the real korvel-ranvik on a private X server against a loopback server that accepts and
# never answers, queries, clicks 下一页 while the download waits, then closes the window as a
# window manager does (WM_DELETE_WINDOW). The program must end within two seconds with status 0
# (under AddressSanitizer: nothing leaked), and the click held during the download must not have
# started a second download. It runs under a session bus of its own.
#   close_during_download.sh KORVEL_RANVIK CLOSE_WINDOW
set -euo pipefail
scripts=$(dirname "$(realpath "$0")")/../../scripts
# shellcheck source=scripts/lib/session_bus.sh
source "$scripts/lib/session_bus.sh"
own_session_bus close_during_download "$0" "$@"
binary=$(realpath "$1")
close_window=$(realpath "$2")
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "close_during_download: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

# shellcheck source=scripts/lib/at_exit.sh
source "$scripts/lib/at_exit.sh"
# shellcheck source=scripts/lib/private_display.sh
source "$scripts/lib/private_display.sh"

work=$(mktemp -d)
at_exit rm -rf "$work"

# The stalling server writes its port, then one line per connection it accepts.
python3 -u - "$work/connections" >"$work/port" 2>&1 <<'PY' &
import socket, sys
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
        print("connection", file=log, flush=True)
PY
at_exit stop_process $!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")

start_private_display "$work" close_during_download || exit 1
export DISPLAY=$private_display
mkdir -m 700 "$work/runtime"

env -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
  KORVEL_RANVIK_WEB_HOST="127.0.0.1:$port" KORVEL_RANVIK_IMAGE_HOST=img.test \
  "$binary" >"$work/tool.log" 2>&1 &
tool=$!
at_exit stop_process "$tool"

window=$(timeout 60 xdotool search --sync --name '^Korvel-Ranvik$' | head -n1)
[ -n "$window" ] || { echo "close_during_download: the window never appeared" >&2; cat "$work/tool.log" >&2; exit 1; }
# Type a forum name into 编辑框_贴吧 (at 361,32, 95 x 20) and press Enter there.
xdotool mousemove --window "$window" 400 42 click 1
xdotool type --delay 20 good
xdotool key Return
for _ in $(seq 100); do [ -s "$work/connections" ] && break; sleep 0.1; done
[ -s "$work/connections" ] || { echo "close_during_download: the query never reached the server" >&2; exit 1; }
# Click 下一页 (at 384,98, 69 x 20) while the download waits.
xdotool mousemove --window "$window" 418 108 click 1
sleep 0.3

start=$(date +%s%N)
"$close_window" "$window"
for _ in $(seq 500); do kill -0 "$tool" 2>/dev/null || break; sleep 0.01; done
took=$(( ($(date +%s%N) - start) / 1000000 ))
if kill -0 "$tool" 2>/dev/null; then
  echo "close_during_download: the tool was still running ${took} ms after its window was closed" >&2
  exit 1
fi
status=0
wait "$tool" || status=$?
if [ "$status" -ne 0 ]; then
  echo "close_during_download: the tool exited with status $status" >&2
  cat "$work/tool.log" >&2
  exit 1
fi
if [ "$took" -gt 2000 ]; then
  echo "close_during_download: the tool took ${took} ms to end" >&2
  exit 1
fi
connections=$(wc -l <"$work/connections")
if [ "$connections" -ne 1 ]; then
  echo "close_during_download: $connections downloads were started; the held click must go with the window" >&2
  exit 1
fi
echo "close_during_download: closed during the download, ended after ${took} ms with status 0, one download"
