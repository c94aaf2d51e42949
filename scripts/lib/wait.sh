# shellcheck shell=bash
# Waiting for an event instead of sleeping. Source it (bash), then
#
#   wait_until SECONDS WHAT COMMAND [ARGUMENT...]
#
# runs COMMAND every KR_POLL_INTERVAL seconds (default 0.1) until it succeeds and returns 0 then;
# when it has not succeeded within SECONDS, says on stderr which event it waited for and how long
# ("waited 120 s for WHAT"), and returns 1. The wait ends as soon as the event comes, so a
# generous bound costs nothing when all goes well.
#
# kr_event_seconds is the bound the scripts that drive real programs give each event (a window
# shown, a query at the server, a program ended): KR_EVENT_SECONDS, by default 120, enough for a
# sanitizer build on a loaded two-core machine, where starting a window can take twenty times as
# long as on an idle one.

[ -n "${_kr_wait_loaded:-}" ] && return 0
_kr_wait_loaded=1

# shellcheck disable=SC2034 # read by the scripts that source this file
kr_event_seconds=${KR_EVENT_SECONDS:-120}

# Nanoseconds of the clock now, and a deadline SECONDS from now.
kr_now_ns() { date +%s%N; }
kr_deadline() { echo $(($(kr_now_ns) + $1 * 1000000000)); }
kr_before() { [ "$(kr_now_ns)" -lt "$1" ]; }

wait_until() {
  local limit=$1 what=$2 deadline
  shift 2
  deadline=$(kr_deadline "$limit")
  until "$@"; do
    if ! kr_before "$deadline"; then
      echo "waited ${limit} s for $what" >&2
      return 1
    fi
    sleep "${KR_POLL_INTERVAL:-0.1}"
  done
}
