# shellcheck shell=bash
# A private X server for one script: Xvfb picks a free display itself (-displayfd), so two runs
# never collide. Source it (bash), then
#
#   start_private_display WORKDIR WHO
#
# starts Xvfb (800x600, no TCP), waits up to 10 s for it to name its display, and sets
# private_display (":N") and private_display_pid; the caller exports DISPLAY when it wants it and
# stops the server at exit. When no display comes, it says so on stderr, naming WHO, with Xvfb's
# log, and returns 1.

start_private_display() {
  local work=$1 who=$2 i
  Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  private_display_pid=$!
  for ((i = 0; i < 100; i++)); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if ! [ -s "$work/display" ]; then
    echo "$who: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    return 1
  fi
  private_display=":$(head -n1 "$work/display")"
}
