#!/usr/bin/env bash
# The walk-throughs of the documentation, run as written: the code blocks of the README's "Watching
# a forum" and of docs/tracking.md's "Trying it offline" are read from the Markdown files themselves
# and run, line by line, by bash, as a reader would paste them, in a home folder of the test's own
# (XDG_DATA_HOME and XDG_CONFIG_HOME inside it) against a sample server on a free loopback port.
# Any command that exits non-zero fails the test.
#
#   walkthroughs.sh CLI SAMPLE_SERVER NOTIFICATION_STAND_IN PYTHON3 SOURCE_DIR
#
# Two rewrites only: the line that starts the sample server on the documents' port is left out
# (the test has started one on a free port), and that port, 127.0.0.1:PORT, becomes the free one.
# What needs a systemd user manager or the world outside cannot run here, so stand-ins on PATH take
# its place and record what they were given, which is checked afterwards:
#   systemctl, journalctl, loginctl   their arguments (the units' names: systemd-escape's, of the
#                                     units dist/systemd/ installs, of the forum the walk-through
#                                     tracks; always the user's manager)
#   mail, curl                        their arguments, and standard input, which must be the change
#                                     as a JSON object (the hooks of the settings)
#   the notification server           notification_stand_in, on a session bus of the test's own
# A block of settings (```ini) is what a reader writes into the file its first line names, or,
# without one, lines to try: each is written to a file and read as the timer's service reads it,
# and `track --test-notify` is run with it. The documented output of the second `track` of
# tracking.md and the JSON object it documents for that change are compared with what the commands
# really printed and handed to the hook (dates aside).
set -uo pipefail
cli=$1 server=$2 stand_in=$3 python=$4 root=$5

# shellcheck source=scripts/lib/sample_server.sh
source "$root/scripts/lib/sample_server.sh"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
at_exit rm -rf "$work"
bin=$work/bin calls=$work/calls
mkdir -p "$bin" "$calls" "$work/home"

# The programs as a reader has them installed, and the stand-ins before everything else.
ln -s "$cli" "$bin/korvel-ranvik-cli"
ln -s "$server" "$bin/korvel-ranvik-sample-server"
for program in systemctl journalctl loginctl; do
  cat >"$bin/$program" <<EOF
#!/usr/bin/env bash
# Stand-in: records its arguments, one call a line, separated by \\x1f.
printf '%s\\x1f' "\$@" >>"$calls/$program"
echo >>"$calls/$program"
EOF
done
for program in mail curl; do
  cat >"$bin/$program" <<EOF
#!/usr/bin/env bash
# Stand-in: records its arguments and its standard input, and fails unless that is the change as a
# JSON object (as a hook is given it).
n=\$(compgen -G "$calls/$program.*.args" | wc -l)
printf '%s\\x1f' "\$@" >"$calls/$program.\$n.args"
cat >"$calls/$program.\$n.stdin"
"$python" - "$calls/$program.\$n.stdin" <<'CHECK'
import json, sys
change = json.load(open(sys.argv[1], encoding="utf-8"))
keys = {"forum", "old", "new", "joined", "left", "climbers", "level_ups", "watched", "counts"}
missing = keys - set(change) if isinstance(change, dict) else keys
if missing:
    sys.exit("$program: the input is no change: missing %s" % sorted(missing))
CHECK
EOF
done
chmod +x "$bin"/*

# The reader's environment: a home of its own, nothing of the developer's settings.
for variable in $(compgen -e | grep '^KORVEL_RANVIK_'); do unset "$variable"; done
export HOME=$work/home
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
export USER=${USER:-$(id -un)}
export PATH=$bin:$PATH

# The notification server, fed until the walk-throughs are done.
mkfifo "$work/notices.in"
"$stand_in" <"$work/notices.in" >"$work/notices.out" 2>"$work/notices.err" &
notices_pid=$!
exec {notices_in}>"$work/notices.in"
at_exit stop_process "$notices_pid"
wait_until "$kr_event_seconds" "the notification stand-in" grep -q '^DBUS_SESSION_BUS_ADDRESS=' "$work/notices.out" ||
  { cat "$work/notices.err" >&2; exit 1; }
export "$(head -n 1 "$work/notices.out")"

# The code blocks of the section "## TITLE" of FILE, each into DIR/N.LANG (N from 1, LANG the fence's
# language, "text" without one), its lines as "LINE<TAB>TEXT" with LINE the Markdown file's.
extract_blocks() {
  local file=$1 title=$2 dir=$3
  mkdir -p "$dir"
  awk -v title="## $title" -v dir="$dir" '
    /^## / { inside = ($0 == title); next }
    !inside { next }
    /^```/ && !open { open = 1; n++; lang = substr($0, 4); if (lang == "") lang = "text"; out = dir "/" n "." lang; printf "" > out; next }
    /^```/ && open { open = 0; close(out); next }
    open { print FNR "\t" $0 > out }
  ' "$file"
  [ -n "$(ls "$dir")" ] || fail "$file has no code block under \"## $title\""
}

# The port of the sample server the section's commands start ("korvel-ranvik-sample-server --port N").
documented_port() {
  cut -f2- "$1"/*.sh 2>/dev/null | grep -oP '^korvel-ranvik-sample-server\b.*--port \K[0-9]+' | head -n 1
}

# Runs a ```sh block line by line in one bash, in DIR; each command's stdout into OUT/LINE.out.
run_commands() {
  local block=$1 where=$2 port=$3 dir=$4 script=$work/script.sh line text
  mkdir -p "$dir/.out"
  {
    echo "cd $(printf '%q' "$dir") || exit 1"
    while IFS=$'\t' read -r line text; do
      [[ "$text" =~ ^[[:space:]]*(#|$) ]] && continue
      [[ "$text" == *\\ ]] && { fail "$where:$line: a command continued on the next line cannot be run alone"; continue; }
      if [ -n "$port" ] && [[ "$text" =~ ^korvel-ranvik-sample-server\ .*--port\ $port ]]; then
        continue  # the test's own server runs on a free port instead
      fi
      [ -n "$port" ] && text=${text//127.0.0.1:$port/$KORVEL_RANVIK_WEB_HOST}
      printf 'echo %q >&2\n' "+ $text"
      printf '{\n%s\n} >%q\n' "$text" "$dir/.out/$line.out"
      # shellcheck disable=SC2016 # written for the script, which expands it
      printf 'status=$?; [ "$status" -eq 0 ] || { echo %q "$status" >&2; exit 1; }\n' \
        "FAIL: $where:$line: \"$text\" exits"
    done <"$block"
  } >"$script"
  bash "$script" || failures=$((failures + 1))
}

settings_shape=$'^[A-Z_][A-Z0-9_]*=([^\'"\\\\$[:space:]]*|\'[^\']*\')$'
# A ```ini block: settings. With the file's name as its first line ("# ~/.config/..."), it is written
# there, as a reader writes it; else each setting is tried with `track --test-notify`.
take_settings() {
  local block=$1 file=$2 forum=$3 line text target="" settings=$work/settings.env
  : >"$settings"
  while IFS=$'\t' read -r line text; do
    if [ -z "$target" ] && [[ "$text" =~ ^#\ (~/.+) ]]; then
      target=$HOME/${BASH_REMATCH[1]#\~/}
      continue
    fi
    [[ "$text" =~ ^[[:space:]]*(#|$) ]] && continue
    # systemd's EnvironmentFile= and the shell surely read a line alike in these shapes: a bare value
    # without quotes, backslashes or "$", or one in single quotes.
    [[ "$text" =~ $settings_shape ]] ||
      fail "$file:$line: \"$text\" is in no shape that systemd and the shell surely read alike (a bare value, or one in single quotes)"
    echo "$text" >>"$settings"
  done <"$block"
  if [ -n "$target" ]; then
    mkdir -p "$(dirname "$target")"
    cp "$settings" "$target"
    return
  fi
  # shellcheck source=/dev/null # the settings the block holds
  if ! (set -a && . "$settings" && korvel-ranvik-cli track "$forum" --test-notify >/dev/null 2>"$work/try.err"); then
    cat "$work/try.err" >&2
    fail "$file:$(head -n 1 "$block" | cut -f1): track $forum --test-notify with these settings fails"
  fi
}

# Every block of a section, in order: commands run, settings written or tried, output left alone.
walk_through() {
  local file=$1 title=$2 forum=$3 blocks=$work/blocks/$4 dir=$work/$4 port block
  extract_blocks "$root/$file" "$title" "$blocks"
  port=$(documented_port "$blocks")
  mkdir -p "$dir"
  for block in $(cd "$blocks" && printf '%s\n' * | sort -n); do
    case "$block" in
      *.sh) run_commands "$blocks/$block" "$file" "$port" "$dir" ;;
      *.ini) take_settings "$blocks/$block" "$file" "$forum" ;;
    esac
  done
}

# The calls a stand-in recorded, one a line, arguments separated by \x1f.
recorded() { [ -f "$calls/$1" ] && cat "$calls/$1"; }
has_call() { recorded "$1" | grep -qxF -- "$2"; }

# --- The README: the timer, the settings, trying it against the sample server, reading it back.
start_sample_server "$server" || exit 1
walk_through README.md "Watching a forum" 古文 readme
stop_sample_server

us=$'\x1f'
# The units: systemd-escape's name of a forum that was tracked, of a unit dist/systemd/ installs.
unit=$(recorded systemctl | grep -oP "^--user${us}enable${us}--now${us}\Kkorvel-ranvik-track@[^$us]*\.timer" | head -n 1)
if [ -z "$unit" ]; then
  fail "the README enables no korvel-ranvik-track@FORUM.timer with systemctl --user enable --now"
else
  instance=${unit#korvel-ranvik-track@}
  instance=${instance%.timer}
  forum=$(systemd-escape --unescape -- "$instance")
  [ "$(systemd-escape -- "$forum")" = "$instance" ] ||
    fail "the unit $unit is not named as systemd-escape names the forum \"$forum\""
  [ -d "$XDG_DATA_HOME/korvel-ranvik/$forum" ] ||
    fail "the README's timer watches \"$forum\", which its walk-through never tracked"
  for template in korvel-ranvik-track@.timer korvel-ranvik-track@.service.in; do
    [ -f "$root/dist/systemd/$template" ] || fail "dist/systemd/ has no $template for the README's units"
  done
  has_call systemctl "--user${us}disable${us}--now${us}$unit${us}" || fail "the README does not stop $unit"
  has_call journalctl "--user${us}-u${us}korvel-ranvik-track@$instance.service${us}" ||
    fail "the README does not read the journal of korvel-ranvik-track@$instance.service"
  pattern=$(recorded systemctl | grep -oP "^--user${us}list-timers${us}\K[^$us]*" | head -n 1)
  # shellcheck disable=SC2053 # the pattern is matched as a glob, as systemctl matches it
  if [ -z "$pattern" ] || [[ "$unit" != $pattern ]]; then
    fail "systemctl list-timers '$pattern' does not list $unit"
  fi
fi
for program in systemctl journalctl; do
  system_calls=$(recorded "$program" | grep -v "^--user$us")
  [ -z "$system_calls" ] || fail "$program is run for the system, not the user: ${system_calls//$us/ }"
done
has_call loginctl "enable-linger${us}$USER${us}" || fail "the README does not keep the user's timers running (loginctl enable-linger \"\$USER\")"
for program in mail curl; do
  compgen -G "$calls/$program.*.stdin" >/dev/null || fail "no hook of the README ran $program"
done
curl_args=$(cat "$calls"/curl.*.args 2>/dev/null)
for argument in "-X${us}POST" "-H${us}Content-Type: application/json" "--data-binary${us}@-"; do
  [[ "$curl_args" == *"$argument$us"* ]] || fail "the README's curl hook does not pass ${argument//$us/ }"
done

# --- tracking.md: two weeks of a forum that changes, against a fresh server.
start_sample_server "$server" || exit 1
walk_through docs/tracking.md "Trying it offline" 古文-weekly tracking
stop_sample_server

# The second track's report, as documented (dates aside).
dates() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}/DATE/g'; }
second=$(cat "$work/blocks/tracking"/*.sh | grep -P '^\d+\tkorvel-ranvik-cli track ' | sed -n 2p | cut -f1)
documented=$(awk '/^The second `track` prints:/ { want = 1; next } want && /^```/ { if (open) exit; open = 1; next } open' \
  "$root/docs/tracking.md")
[ -n "$documented" ] || fail "docs/tracking.md shows no output of the second track"
if [ -n "$second" ] && [ -f "$work/tracking/.out/$second.out" ]; then
  if ! diff <(dates <<<"$documented") <(dates <"$work/tracking/.out/$second.out") >"$work/report.diff"; then
    cat "$work/report.diff" >&2
    fail "docs/tracking.md:$second: the second track prints another report than documented (< documented, > printed)"
  fi
else
  fail "docs/tracking.md: the second track did not run"
fi
# The hook's JSON object of that change, as documented.
awk '/^```json$/ { open = 1; next } open && /^```/ { exit } open' "$root/docs/tracking.md" >"$work/documented.json"
if [ ! -f "$work/tracking/change.json" ]; then
  fail "docs/tracking.md: the hook of the second track left no change.json"
elif ! "$python" - "$work/documented.json" "$work/tracking/change.json" <<'EOF'; then
import json, re, sys
def shown(path):
    text = json.dumps(json.load(open(path, encoding="utf-8")), ensure_ascii=False, indent=1)
    return re.sub(r"\d{4}-\d\d-\d\d", "DATE", text).splitlines()
documented, handed = shown(sys.argv[1]), shown(sys.argv[2])
if documented != handed:
    import difflib
    sys.stderr.write("\n".join(difflib.unified_diff(documented, handed, "documented", "handed to the hook", lineterm="")) + "\n")
    sys.exit(1)
EOF
  fail "docs/tracking.md: the hook was handed another JSON object than the one documented"
fi

# --- The notifications the settings asked for.
exec {notices_in}>&-
wait "$notices_pid"
forum=${forum:-古文}
"$python" - "$forum" "$work/notices.out" <<'EOF' || fail "no notification of \"$forum\" from the README's settings: $(cat "$work/notices.out")"
import json, re, sys
forum = sys.argv[1]
lines = open(sys.argv[2], encoding="utf-8").read().splitlines()[1:]
records = [json.loads(line) for line in lines if line.strip()]
sys.exit(0 if any(re.fullmatch(re.escape(forum) + r": \d+ joined, \d+ left", r["summary"]) for r in records) else 1)
EOF

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the walk-throughs of README.md and docs/tracking.md run as written"
