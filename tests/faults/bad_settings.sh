#!/usr/bin/env bash
# A setting the window program cannot use ends it before any window opens: exit status 2 and one
# line on stderr naming the problem, never a crash or a window.
#   bad_settings.sh KORVEL_RANVIK
set -uo pipefail
binary=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
failed=0
# name | variable | value | what the line must name
while IFS='|' read -r name variable value expected; do
  status=0
  env -u KORVEL_RANVIK_WEB_HOST -u KORVEL_RANVIK_IMAGE_HOST -u KORVEL_RANVIK_MAKER_HOST \
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen "$variable=$value" \
    timeout 20 "$binary" >"$work/out" 2>"$work/err" || status=$?
  lines=$(wc -l <"$work/err")
  if [ "$status" -ne 2 ] || [ "$lines" -ne 1 ] || ! grep -q "^korvel-ranvik: .*$expected" "$work/err"; then
    echo "bad_settings: $name: status $status, $lines stderr lines:" >&2
    cat "$work/err" >&2
    failed=1
  else
    echo "bad_settings: $name: $(cat "$work/err")"
  fi
done <<'CASES'
image host that is no pattern|KORVEL_RANVIK_IMAGE_HOST|img(|pattern does not compile
image host with an unmatched bracket|KORVEL_RANVIK_IMAGE_HOST|[img|pattern does not compile
web host with a path|KORVEL_RANVIK_WEB_HOST|host/path|KORVEL_RANVIK_WEB_HOST
maker host with credentials|KORVEL_RANVIK_MAKER_HOST|user:pw@host|KORVEL_RANVIK_MAKER_HOST
CASES
exit $failed
