#!/usr/bin/env bash
# The real korvel-ranvik refuses a web or maker host that is not a host with an optional port:
# it exits with status 2 before showing a window or sending anything, with one line on stderr
# that names the variable and never repeats its value (it may carry a password).
#   bad_settings.sh KORVEL_RANVIK
set -euo pipefail
binary=$(realpath "$1")
# shellcheck source=scripts/lib/wait.sh
source "$(dirname "$(realpath "$0")")/../../scripts/lib/wait.sh"
failures=0
# variable|value|a piece of the value that must not be printed
cases=(
  "KORVEL_RANVIK_WEB_HOST|user:hunter2secret@127.0.0.1|hunter2secret"
  "KORVEL_RANVIK_WEB_HOST|127.0.0.1:8080/evilpath?x=|evilpath"
  "KORVEL_RANVIK_WEB_HOST|hostname#fragmentpart|fragmentpart"
  "KORVEL_RANVIK_WEB_HOST|http://schemehost|schemehost"
  "KORVEL_RANVIK_WEB_HOST|spaced host|spaced"
  "KORVEL_RANVIK_MAKER_HOST|admin:makersecret@maker.example|makersecret"
  "KORVEL_RANVIK_MAKER_HOST|maker.example/pathpart|pathpart"
)
for case in "${cases[@]}"; do
  IFS='|' read -r variable value secret <<<"$case"
  status=0
  stderr=$(env -u DISPLAY QT_QPA_PLATFORM=offscreen KORVEL_RANVIK_WEB_HOST=127.0.0.1:1 "$variable=$value" \
    timeout "$kr_event_seconds" "$binary" 2>&1 >/dev/null) || status=$?
  stderr=$(grep -v -e '^QStandardPaths:' -e 'propagateSizeHints' <<<"$stderr" || true)
  problem=""
  if [ "$status" -eq 124 ]; then problem="it did not exit within ${kr_event_seconds} s"
  elif [ "$status" -ne 2 ]; then problem="exit status $status, not 2"
  elif [ "$(grep -c . <<<"$stderr")" -ne 1 ]; then problem="not one line on stderr"
  elif ! grep -q "$variable" <<<"$stderr"; then problem="the line does not name $variable"
  elif grep -qF "$secret" <<<"$stderr"; then problem="the line repeats the value"
  fi
  if [ -n "$problem" ]; then
    echo "bad_settings: $variable='$value': $problem; stderr: $stderr" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "bad_settings: ${#cases[@]} bad hosts refused with exit status 2, each naming its variable only"
