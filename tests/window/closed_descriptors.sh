#!/usr/bin/env bash
# The real korvel-ranvik started with stdin, stdout or stderr closed (`2>&-`) opens them on
# /dev/null before anything else: the files and sockets it opens (the display's among them) never
# take their numbers, so nothing meant for stderr is written into one of them. Checked in
# /proc/PID/fd of the running window, offscreen.
#   closed_descriptors.sh KORVEL_RANVIK
set -uo pipefail
binary=$(realpath "$1")
failures=0
fail() {
  echo "closed_descriptors: $*" >&2
  failures=$((failures + 1))
}

# the redirections that close them (Qt's notes on stderr go nowhere)|the descriptors they close
cases=(
  "2>&-|2"
  "1>&- 2>/dev/null|1"
  "0<&- 2>/dev/null|0"
  "0<&- 1>&- 2>&-|0 1 2"
)
for case in "${cases[@]}"; do
  IFS='|' read -r closed descriptors <<<"$case"
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen KORVEL_RANVIK_WEB_HOST=127.0.0.1:1 \
    sh -c "exec \"\$0\" $closed" "$binary" &
  pid=$!
  # The window is up once Qt's event loop has its eventfd, long after main's first line.
  for _ in $(seq 100); do
    find "/proc/$pid/fd" -mindepth 1 -lname 'anon_inode:\[eventfd\]' 2>/dev/null | grep -q . && break
    sleep 0.1
  done
  if ! kill -0 "$pid" 2>/dev/null; then
    fail "$closed: the window did not stay up"
    continue
  fi
  for fd in $descriptors; do
    target=$(readlink "/proc/$pid/fd/$fd" || echo "closed")
    [ "$target" = /dev/null ] || fail "$closed: descriptor $fd is $target, not /dev/null"
  done
  kill "$pid"
  wait "$pid" 2>/dev/null
done

[ "$failures" -eq 0 ] || exit 1
echo "closed_descriptors: ${#cases[@]} ways of starting with closed descriptors find them on /dev/null"
