#!/usr/bin/env bash
# Runs the real korvel-ranvik on a private X server with a read-only home, XDG directories,
# working directory and TMPDIR, has it run one query against a loopback server, closes its window
# as a window manager would, and checks that it exited cleanly and left every one of those
# directories exactly as it found them: the tool writes no file and keeps nothing between runs.
# (Write permission is taken away too, but root ignores it; the listings are the real check.)
#   writes_nothing.sh KORVEL_RANVIK CLOSE_WINDOW
set -euo pipefail
binary=$(realpath "$1")
close_window=$(realpath "$2")
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "writes_nothing: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The directories a program could write to.
home=$work/home
watched=("$home" "$work/config" "$work/cache" "$work/data" "$work/state" "$work/runtime" "$work/cwd" "$work/tmp")
mkdir -p "${watched[@]}" "$home/.config" "$home/.cache" "$home/.local/share"
chmod 700 "$work/runtime"

# A loopback server with one ranking page; its log shows the query arrived.
mkdir -p "$work/srv/f/like"
python3 - "$work/srv/f/like/furank" <<'PY'
import sys
rows = "".join(
    f'<p class="drl_item_index_{i}">{i}</p><a username="u{i}" href="/h">成员{i}</a>'
    f'<div class="bg_lv{i}"></div><div class="drl_item_exp"><span>{100 * i}</span></div>\n' for i in range(1, 4))
open(sys.argv[1], "wb").write(("<span>本吧会员数：3</span>\n" + rows).encode("gbk"))
PY
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/srv" "$port" >"$work/server.log" 2>&1 &
pids+=($!)

exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"
[ "$display" != ":" ] || { echo "writes_nothing: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
for _ in $(seq 100); do
  python3 -c "import socket, sys; socket.create_connection(('127.0.0.1', int(sys.argv[1])), 1)" "$port" 2>/dev/null && break
  sleep 0.1
done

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
    KORVEL_RANVIK_WEB_HOST="127.0.0.1:$port" KORVEL_RANVIK_IMAGE_HOST=img.test \
    "$binary"
) >"$work/tool.log" 2>&1 &
tool=$!
pids+=($tool)

export DISPLAY="$display"
window=$(timeout 60 xdotool search --sync --name '^Korvel-Ranvik$' | head -n1)
[ -n "$window" ] || { echo "writes_nothing: the window never appeared" >&2; cat "$work/tool.log" >&2; exit 1; }
# Type a forum name into 编辑框_贴吧 (at 361,32, 95 x 20) and press Enter there.
xdotool mousemove --window "$window" 400 42 click 1
xdotool type --delay 20 good
xdotool key Return
for _ in $(seq 300); do grep -q 'GET /f/like/furank?kw=good&pn=1 ' "$work/server.log" && break; sleep 0.1; done
grep -q 'GET /f/like/furank?kw=good&pn=1 ' "$work/server.log" ||
  { echo "writes_nothing: the query never reached the server" >&2; cat "$work/server.log" "$work/tool.log" >&2; exit 1; }
sleep 0.5  # let the page be shown

"$close_window" "$window"
status=0
for _ in $(seq 600); do kill -0 "$tool" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$tool" 2>/dev/null; then
  echo "writes_nothing: the tool did not exit when its window was closed" >&2
  exit 1
fi
wait "$tool" || status=$?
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
