# shellcheck shell=bash
# A private X server for one script: Xvfb picks a free display itself (-displayfd), so two runs
# never collide. Source it (bash), then
#
#   start_private_display WORKDIR WHO
#
# starts Xvfb (800x600, no TCP), waits up to 10 s for it to name its display and then up to 10 s
# more for the display to answer a client (a display that is named is not yet always accepting
# connections), and sets private_display (":N"), private_display_pid and private_display_log
# (Xvfb's output, in WORKDIR). The caller exports DISPLAY when it wants it. The server is stopped
# when the script exits (through at_exit, scripts/lib/at_exit.sh). When no answering display comes,
# it says so on stderr, naming WHO, with Xvfb's log, and returns 1. Needs xdotool.

# shellcheck source=scripts/lib/at_exit.sh
source "$(dirname "${BASH_SOURCE[0]}")/at_exit.sh"

start_private_display() {
  local work=$1 who=$2 i
  private_display_log=$work/xvfb.log
  Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$work/display" >"$private_display_log" 2>&1 &
  private_display_pid=$!
  at_exit stop_process "$private_display_pid"
  for ((i = 0; i < 100; i++)); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if ! [ -s "$work/display" ]; then
    echo "$who: Xvfb did not start" >&2
    cat "$private_display_log" >&2
    return 1
  fi
  private_display=":$(head -n1 "$work/display")"
  for ((i = 0; i < 100; i++)); do
    DISPLAY=$private_display xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "$who: Xvfb named display $private_display, which never answered" >&2
  cat "$private_display_log" >&2
  return 1
}
