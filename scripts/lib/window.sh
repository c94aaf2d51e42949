# shellcheck shell=bash
# Waiting for the tool's window on an X server instead of sleeping: each function polls for a
# condition every KR_POLL_INTERVAL seconds (default 0.1) and fails loudly (status 1, the reason on
# stderr) when it does not hold within the time limit it is given. Source it (bash) with DISPLAY
# set; it needs xdotool, xwininfo (x11-utils) and ImageMagick's import.
#
#   wait_for_window TITLE SECONDS         prints the id of the first mapped window named exactly
#                                         TITLE
#   wait_for_blank WINDOW AREA SECONDS    until AREA of the window is painted in one light colour
#                                         (an empty list)
#   wait_for_content WINDOW AREA SECONDS  until AREA shows more than one colour (text in the list)
#   wait_for_still WINDOW AREA SECONDS    until AREA looks the same in two pictures taken one
#                                         interval apart (painting has settled)
#   window_look WINDOW AREA               prints how AREA looks now, for:
#   wait_for_change WINDOW AREA LOOK SECONDS
#                                         until AREA no longer looks as LOOK
#
# AREA is WIDTHxHEIGHT+LEFT+TOP inside the window; SECONDS are whole seconds.

_kr_poll_interval() { echo "${KR_POLL_INTERVAL:-0.1}"; }

# A limit of whole seconds from now as a deadline in nanoseconds of the clock.
_kr_deadline() { echo $(( $(date +%s%N) + $1 * 1000000000 )); }
_kr_before() { [ "$(date +%s%N)" -lt "$1" ]; }

# "MEAN DEVIATION SIGNATURE" of AREA of WINDOW: brightness from 0 to 1, its standard deviation and
# a hash of the pixels.
window_look() { _kr_look "$@"; }
_kr_look() {
  import -window "$1" -crop "$2" +repage -format '%[fx:mean] %[fx:standard_deviation] %#' info: 2>/dev/null
}

wait_for_window() {
  local title=$1 limit=$2 window=""
  window=$(timeout "$limit" xdotool search --sync --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) || true
  if [ -z "$window" ]; then
    echo "window: no window named \"$title\" was mapped within ${limit}s" >&2
    return 1
  fi
  local deadline
  deadline=$(_kr_deadline "$limit")
  until xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable'; do
    _kr_before "$deadline" || { echo "window: \"$title\" ($window) is not viewable" >&2; return 1; }
    sleep "$(_kr_poll_interval)"
  done
  echo "$window"
}

# Polls until "$4 LOOK" (a test on the area's look) holds; $1 window, $2 area, $3 limit, $5 what
# is awaited, for the message.
_kr_wait_for_look() {
  local window=$1 area=$2 limit=$3 test=$4 what=$5 look="" mean deviation deadline
  deadline=$(_kr_deadline "$limit")
  while :; do
    look=$(_kr_look "$window" "$area") || look=""
    read -r mean deviation _ <<<"$look"
    [ -n "$look" ] && "$test" "$mean" "$deviation" && return 0
    _kr_before "$deadline" || break
    sleep "$(_kr_poll_interval)"
  done
  echo "window: $area of window $window did not become $what within ${limit}s (last look: ${look:-none})" >&2
  return 1
}

_kr_is_blank() { awk -v mean="$1" -v deviation="$2" 'BEGIN { exit !(deviation == 0 && mean > 0.8) }'; }
_kr_has_content() { awk -v deviation="$2" 'BEGIN { exit !(deviation > 0) }'; }

wait_for_blank() { _kr_wait_for_look "$1" "$2" "$3" _kr_is_blank "one light colour"; }
wait_for_content() { _kr_wait_for_look "$1" "$2" "$3" _kr_has_content "filled"; }

wait_for_still() {
  local window=$1 area=$2 limit=$3 previous="" look="" deadline
  deadline=$(_kr_deadline "$limit")
  while :; do
    look=$(_kr_look "$window" "$area") || look=""
    [ -n "$look" ] && [ "$look" = "$previous" ] && return 0
    previous=$look
    _kr_before "$deadline" || break
    sleep "$(_kr_poll_interval)"
  done
  echo "window: $area of window $window kept changing for ${limit}s" >&2
  return 1
}

wait_for_change() {
  local window=$1 area=$2 before=$3 limit=$4 look="" deadline
  deadline=$(_kr_deadline "$limit")
  while :; do
    look=$(_kr_look "$window" "$area") || look=""
    [ -n "$look" ] && [ "$look" != "$before" ] && return 0
    _kr_before "$deadline" || break
    sleep "$(_kr_poll_interval)"
  done
  echo "window: $area of window $window did not change within ${limit}s" >&2
  return 1
}
