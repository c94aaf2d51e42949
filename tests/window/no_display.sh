#!/usr/bin/env bash
# The real korvel-ranvik without a display: it says so in one line on stderr and exits with status
# 1 (not Qt's abort), whichever way the display is missing; --help and --version still answer.
#   no_display.sh KORVEL_RANVIK
set -uo pipefail
binary=$(realpath "$1")
# shellcheck source=scripts/lib/wait.sh
source "$(dirname "$(realpath "$0")")/../../scripts/lib/wait.sh"
failures=0
fail() {
  echo "no_display: $*" >&2
  failures=$((failures + 1))
}

# A display number no X server listens on here.
absent=4095
while [ -e "/tmp/.X11-unix/X$absent" ]; do absent=$((absent - 1)); done

# name|environment (beyond the display variables, which are all unset)|what the line must name
cases=(
  "nothing set||DISPLAY is not set"
  "xcb asked for by name|QT_QPA_PLATFORM=xcb|DISPLAY is not set"
  "a display nobody serves|DISPLAY=:$absent|:$absent"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name settings names <<<"$case"
  status=0
  # shellcheck disable=SC2086 # $settings is one assignment or none
  stderr=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE $settings \
    timeout "$kr_event_seconds" "$binary" 2>&1 >/dev/null) || status=$?
  lines=$(grep -c . <<<"$stderr")
  if [ "$status" -eq 124 ]; then fail "$name: it did not exit within ${kr_event_seconds} s"
  elif [ "$status" -ne 1 ]; then fail "$name: exit status $status, not 1; stderr: $stderr"
  elif [ "$lines" -ne 1 ]; then fail "$name: $lines lines on stderr, not one: $stderr"
  elif [[ "$stderr" != "korvel-ranvik: cannot open a display: "*", set DISPLAY or run under xvfb-run" ]]; then
    fail "$name: the line says \"$stderr\""
  elif [[ "$stderr" != *"$names"* ]]; then fail "$name: the line does not say \"$names\": $stderr"
  fi
done

# --help and --version need no display.
for option in --help --version; do
  status=0
  stderr=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout "$kr_event_seconds" "$binary" "$option" 2>&1 >"/tmp/no_display.$$") ||
    status=$?
  [ "$status" -ne 124 ] || fail "$option: it did not exit within ${kr_event_seconds} s"
  [ "$status" -eq 0 ] || fail "$option: exit status $status"
  [ -z "$stderr" ] || fail "$option: wrote to stderr: $stderr"
  [ -s "/tmp/no_display.$$" ] || fail "$option: printed nothing"
  rm -f "/tmp/no_display.$$"
done

[ "$failures" -eq 0 ] || exit 1
echo "no_display: ${#cases[@]} ways without a display end with one line and status 1; --help and --version answer"
