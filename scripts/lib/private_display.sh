# shellcheck shell=bash
# A private X server for one script, and a window manager on it. Xvfb picks a free display itself
# (-displayfd), so two runs never collide. Source it (bash), then
#
#   start_private_display WORKDIR WHO
#
# starts Xvfb (800x600, no TCP), waits for it to name its display and then for the display to
# answer a client (a display that is named is not yet always accepting connections), and sets
# private_display (":N"), private_display_pid and private_display_log (Xvfb's output, in WORKDIR).
# The caller exports DISPLAY when it wants it. An Xvfb that ends, does not name its display or
# whose display does not answer is stopped and started again, up to three times.
#
#   start_window_manager WORKDIR WHO
#
# starts openbox on DISPLAY, with a home of its own in WORKDIR, and waits until it announces
# itself on the root window (_NET_SUPPORTING_WM_CHECK); one that ends or does not announce itself
# is started again, up to three times. It sets window_manager_pid and window_manager_log (openbox's
# output, in WORKDIR).
#
# Each wait lasts at most kr_event_seconds (scripts/lib/wait.sh). Every server is stopped when the
# script exits (through at_exit, scripts/lib/at_exit.sh). When none comes up, the function says so
# on stderr, naming WHO and the event it waited for, with the program's log, and returns 1.
# Needs xdotool and xprop.

# shellcheck source=scripts/lib/at_exit.sh
source "$(dirname "${BASH_SOURCE[0]}")/at_exit.sh"
# shellcheck source=scripts/lib/wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

_kr_tries=3

# Whether process $1 still runs.
_kr_alive() { kill -0 "$1" 2>/dev/null; }

_kr_display_named() { [ -s "$1" ] || ! _kr_alive "$2"; }
_kr_display_answers() { DISPLAY=$1 xdotool getdisplaygeometry >/dev/null 2>&1 || ! _kr_alive "$2"; }

start_private_display() {
  local work=$1 who=$2 try number
  private_display_log=$work/xvfb.log
  : >"$private_display_log"
  for ((try = 1; try <= _kr_tries; try++)); do
    echo "--- Xvfb, try $try" >>"$private_display_log"
    rm -f "$work/display"
    # -noreset: without it the server resets whenever its last client leaves, and a client
    # connecting during the reset (a window manager right after the display answered a probe)
    # is turned away with "Failed to open the display".
    Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 800x600x24 3>"$work/display" >>"$private_display_log" 2>&1 &
    private_display_pid=$!
    at_exit stop_process "$private_display_pid"
    if ! wait_until "$kr_event_seconds" "Xvfb to name its display (try $try)" \
      _kr_display_named "$work/display" "$private_display_pid" 2>>"$private_display_log" ||
      ! _kr_alive "$private_display_pid"; then
      echo "$who: Xvfb did not name its display (try $try of $_kr_tries)" >&2
      stop_process "$private_display_pid"
      continue
    fi
    number=$(head -n1 "$work/display")
    private_display=":$number"
    if wait_until "$kr_event_seconds" "display $private_display to answer (try $try)" \
      _kr_display_answers "$private_display" "$private_display_pid" 2>>"$private_display_log" &&
      _kr_alive "$private_display_pid"; then
      return 0
    fi
    echo "$who: Xvfb named display $private_display, which did not answer (try $try of $_kr_tries)" >&2
    stop_process "$private_display_pid"
  done
  echo "$who: no private display came up in $_kr_tries tries of up to ${kr_event_seconds} s each" \
    "(waited for Xvfb to name a display and for it to answer)" >&2
  cat "$private_display_log" >&2
  return 1
}

# Whether the window manager announces itself: the root window names its check window, and the
# process that set it still runs (a window manager that ended may leave the property behind).
_kr_window_manager_up() {
  _kr_alive "$1" || return 0
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}

start_window_manager() {
  local work=$1 who=$2 try
  window_manager_log=$work/openbox.log
  : >"$window_manager_log"
  mkdir -p "$work/wm-home"
  for ((try = 1; try <= _kr_tries; try++)); do
    echo "--- openbox, try $try" >>"$window_manager_log"
    HOME="$work/wm-home" XDG_CONFIG_HOME="$work/wm-home/.config" openbox --sm-disable >>"$window_manager_log" 2>&1 &
    window_manager_pid=$!
    at_exit stop_process "$window_manager_pid"
    if wait_until "$kr_event_seconds" "openbox to announce itself on display $DISPLAY (try $try)" \
      _kr_window_manager_up "$window_manager_pid" 2>>"$window_manager_log" && _kr_alive "$window_manager_pid"; then
      return 0
    fi
    echo "$who: openbox did not start on display $DISPLAY (try $try of $_kr_tries)" >&2
    stop_process "$window_manager_pid"
  done
  echo "$who: openbox did not come up in $_kr_tries tries of up to ${kr_event_seconds} s each" \
    "(waited for _NET_SUPPORTING_WM_CHECK on the root window)" >&2
  cat "$window_manager_log" >&2
  return 1
}
