#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR under the prefix /usr and checks what was laid out.
#
#   check_install.sh CMAKE BUILD_DIR VERSION APP_ID
#
# Every failed check prints one line naming it; the script exits 1 after all checks if any failed.
set -uo pipefail
cmake=$1 build=$2 version=$3 id=$4

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
if ! DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >"$root.log" 2>&1; then
  cat "$root.log" >&2
  rm -f "$root.log"
  echo "FAIL: cmake --install" >&2
  exit 1
fi
rm -f "$root.log"
usr=$root/usr

# The layout, file by file.
expected=(
  bin/korvel-ranvik
  bin/korvel-ranvik-cli
  bin/korvel-ranvik-sample-server
  "share/applications/$id.desktop"
  "share/metainfo/$id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$id.svg"
  "share/icons/hicolor/48x48/apps/$id.png"
  "share/icons/hicolor/128x128/apps/$id.png"
  share/man/man1/korvel-ranvik.1.gz
  share/man/man1/korvel-ranvik-cli.1.gz
  share/man/man1/korvel-ranvik-sample-server.1.gz
  share/doc/korvel-ranvik/copyright
  share/doc/korvel-ranvik/changelog.gz
  share/bash-completion/completions/korvel-ranvik-cli
  share/zsh/vendor-completions/_korvel-ranvik-cli
  share/fish/vendor_completions.d/korvel-ranvik-cli.fish
  lib/systemd/user/korvel-ranvik-track@.service
  lib/systemd/user/korvel-ranvik-track@.timer
)
for file in "${expected[@]}"; do
  [ -f "$usr/$file" ] || fail "not installed: /usr/$file"
done
for program in korvel-ranvik korvel-ranvik-cli korvel-ranvik-sample-server; do
  [ -x "$usr/bin/$program" ] || fail "not executable: /usr/bin/$program"
  # A run path into the build tree would break the copy under /usr (and Debian refuses any).
  if readelf -d "$usr/bin/$program" 2>/dev/null | grep -E 'R(UN)?PATH' >/dev/null; then
    fail "/usr/bin/$program carries a run path"
  fi
done
for size in 48 128; do
  png="$usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || continue
  # Width and height are the big-endian words at bytes 16 and 20 of a PNG's IHDR.
  actual=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
  [ "$actual" = "${size}x${size}" ] || fail "$id.png in ${size}x${size} is $actual"
done

# --version from the installed programs, without a display: the window program answers before
# it would open one.
check_version() {
  local program=$1 output status
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/$program" --version 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "$program --version exits $status: $output"
  [ "$output" = "$program $version" ] || fail "$program --version prints \"$output\", not \"$program $version\""
}
check_version korvel-ranvik
check_version korvel-ranvik-cli
check_version korvel-ranvik-sample-server

# The window program: --help on stdout, anything else a usage line on stderr and status 2.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/korvel-ranvik" --help 2>/dev/null)
status=$?
[ "$status" -eq 0 ] && [[ "$help" == usage:* ]] || fail "korvel-ranvik --help exits $status with \"$help\""
for arguments in "--bogus" "--version extra" "-platform offscreen"; do
  # shellcheck disable=SC2086 # the arguments are split on purpose
  stderr=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/korvel-ranvik" $arguments 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 2 ] || fail "korvel-ranvik $arguments exits $status, not 2"
  grep -q '^usage: korvel-ranvik' <<<"$stderr" || fail "korvel-ranvik $arguments prints no usage line on stderr"
done

# The systemd user units that run track daily. The forum is the instance: a name with Chinese
# characters, a space and "&" goes through systemd-escape into the unit's name and comes back
# whole as %I (systemd-escape --unescape is what %I does), which stands alone as one word of
# ExecStart (systemd splits the line into words before it puts the specifiers in, so %I is one
# argument whatever it holds), after "--". systemd-analyze then reads that instance's units as
# systemd would, the service naming the installed program (copied, with the program's path
# inside DESTDIR, as systemd would not look there).
units=$usr/lib/systemd/user
service=$units/korvel-ranvik-track@.service
# ":" first: systemd expands no $NAME in the line, so a forum named "$HOME" stays "$HOME"; and not
# --quiet, so that the journal holds the change report.
grep -qx "ExecStart=:/usr/bin/korvel-ranvik-cli track -- %I" "$service" ||
  fail "the service does not run track for %I as it is: $(grep ExecStart "$service")"
grep -qx "EnvironmentFile=-%E/korvel-ranvik/track.env" "$service" || fail "the service reads no settings file"
grep -qx "Persistent=true" "$units/korvel-ranvik-track@.timer" || fail "the timer is not Persistent"
# Hourly: a day whose run failed is tried again the same day.
grep -qx "OnCalendar=hourly" "$units/korvel-ranvik-track@.timer" || fail "the timer is not hourly"
forum='古文 a&b'
instance=$(systemd-escape -- "$forum")
[ "$(systemd-escape --unescape -- "$instance")" = "$forum" ] || fail "\"$forum\" does not survive systemd-escape"
checked=$root/units
mkdir -p "$checked" "$root/runtime"
sed "s|^ExecStart=:/usr/bin/|ExecStart=:$usr/bin/|" "$service" >"$checked/korvel-ranvik-track@.service"
cp "$units/korvel-ranvik-track@.timer" "$checked/"
for kind in service timer; do
  ln -s "korvel-ranvik-track@.$kind" "$checked/korvel-ranvik-track@$instance.$kind"
done
if ! XDG_RUNTIME_DIR=$root/runtime systemd-analyze verify --user --man=no \
  "$checked/korvel-ranvik-track@.service" "$checked/korvel-ranvik-track@.timer" \
  "$checked/korvel-ranvik-track@$instance.service" "$checked/korvel-ranvik-track@$instance.timer" \
  >"$root/verify.log" 2>&1; then
  cat "$root/verify.log" >&2
  fail "systemd-analyze verify of the user units"
fi

# Desktop entry and AppStream metadata, as the desktop's own tools check them.
desktop-file-validate "$usr/share/applications/$id.desktop" || fail "desktop-file-validate"
grep -qx "Exec=korvel-ranvik" "$usr/share/applications/$id.desktop" || fail "the desktop entry does not run korvel-ranvik"
grep -qx "Icon=$id" "$usr/share/applications/$id.desktop" || fail "the desktop entry's icon is not $id"
appstreamcli validate --no-net "$usr/share/metainfo/$id.metainfo.xml" >"$root/appstream.log" 2>&1 ||
  { cat "$root/appstream.log" >&2; fail "appstreamcli validate --no-net"; }
grep -q "<id>$id</id>" "$usr/share/metainfo/$id.metainfo.xml" || fail "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$usr/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo does not launch $id.desktop"

# One version everywhere: the newest release of the metainfo and of the change log.
release=$(grep -o '<release version="[^"]*"' "$usr/share/metainfo/$id.metainfo.xml" | head -n 1 | cut -d'"' -f2)
[ "$release" = "$version" ] || fail "the metainfo's newest release is \"$release\", not $version"
changelog=$(gzip -dc "$usr/share/doc/korvel-ranvik/changelog.gz" | head -n 1)
[[ "$changelog" == "korvel-ranvik ($version) "* ]] || fail "the change log starts \"$changelog\", not with $version"

# The manual pages: they format without a warning, carry the version, and name every command
# and every exit status that the program's --help lists (whatever shape --help takes).
man_text() { gzip -dc "$usr/share/man/man1/$1.1.gz"; }
for page in korvel-ranvik korvel-ranvik-cli korvel-ranvik-sample-server; do
  [ -f "$usr/share/man/man1/$page.1.gz" ] || continue
  warnings=$(man_text "$page" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page.1 formats with warnings: $warnings"
  # Read whole before grep: grep -q leaves at the first match, and with pipefail the SIGPIPE
  # that gzip then gets on a page longer than one of its writes would fail the check.
  source_text=$(man_text "$page")
  grep -q "^\.TH .*\"Korvel-Ranvik $version\"" <<<"$source_text" || fail "$page.1 does not carry version $version"
  grep -q '^\.SH EXIT STATUS' <<<"$source_text" || fail "$page.1 has no EXIT STATUS section"
done
# A page as a reader sees it: formatted as plain text, hyphens and minus signs as "-".
man_formatted() {
  man_text "$1" | groff -man -Tutf8 -P-cbou 2>/dev/null | sed 's/\xe2\x88\x92/-/g; s/\xe2\x80\x90/-/g'
}
# A formatted section's item headings: the lines that start at the indent of a list item's tag.
man_headings() { man_formatted "$1" | awk -v name="$2" '/^[^ ]/ { inside = ($0 == name); next } inside' | grep -E '^ {7}[^ ]'; }

# The words --help names as commands: on a usage line (one that says "usage", or starts with the
# program's name), the word after each mention of the program; and the first word of each item of
# a "Commands:" or "Subcommands:" list (a line indented as the list's first line; deeper lines
# continue an item).
help_commands() {
  local program=$1
  awk -v program="$program" '
    function is_program(word) { return word == program || substr(word, length(word) - length(program)) == "/" program }
    {
      line = $0
      n = split(line, words, /[ \t|]+/)
      first = (words[1] == "" ? 2 : 1)
      if (tolower(line) ~ /usage/ || is_program(words[first]) || tolower(words[first]) == "or:") {
        for (i = 1; i < n; i++) if (is_program(words[i]) && words[i + 1] ~ /^[a-z][a-z0-9-]*$/) print words[i + 1]
      }
    }
    tolower(line) ~ /^(sub)?commands:[ \t]*$/ { in_list = 1; indent = -1; next }
    in_list && line ~ /^[ \t]*$/ { in_list = 0; next }
    in_list && line !~ /^[ \t]/ { in_list = 0 }
    in_list {
      match(line, /^[ \t]*/)
      if (indent < 0) indent = RLENGTH
      if (RLENGTH != indent) next
      split(line, words, /[ \t]+/); w = words[2]; if (w ~ /^[a-z][a-z0-9-]*$/) print w
    }
  '
}
# The numbers --help gives as exit statuses, in the paragraph that starts on a line saying "exit
# status" (or "exit code") and ends at an empty line: a number that starts a line and is followed
# by a tab, two spaces or ":" ("16 MiB" continuing a sentence is no status).
help_exit_statuses() {
  awk 'tolower($0) ~ /exit (status|code)/ { p = 1 } p && /^[ \t]*$/ { p = 0 } p' |
    grep -oP '^\s*\K[0-9]+(?=\t|  |:|$)' | sort -un
}
# A man page's section from its .SH line to the next one.
man_section() { man_text "$1" | awk -v name="$2" '/^\.SH / { inside = ($0 == ".SH " name || $0 == ".SH \"" name "\"") ; next } inside'; }

check_help_against_man() {
  local program=$1 help commands statuses synopsis exit_section
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/$program" --help 2>&1) ||
    { fail "$program --help exits non-zero"; return; }
  commands=$(help_commands "$program" <<<"$help" | sort -u)
  statuses=$(help_exit_statuses <<<"$help")
  # A list of commands names each command once (a second list repeating them is noise).
  if [ "$program" = korvel-ranvik-cli ]; then
    twice=$(awk 'tolower($0) ~ /^(sub)?commands:[ \t]*$/' <<<"$help" | wc -l)
    [ "$twice" -le 1 ] || fail "$program --help lists its commands $twice times"
    # Each command's own --help gives its exit statuses: those are checked against the man page too.
    local command_help
    for command in $commands; do
      command_help=$("$usr/bin/$program" "$command" --help 2>&1) || { fail "$program $command --help exits non-zero"; continue; }
      statuses=$(printf '%s\n%s\n' "$statuses" "$(help_exit_statuses <<<"$command_help")" | grep . | sort -un)
    done
  fi
  synopsis=$(man_section "$program" SYNOPSIS)
  exit_section=$(man_section "$program" "EXIT STATUS")
  for command in $commands; do
    grep -Eq "^\.B(I)? $program $command( |$)" <<<"$synopsis" ||
      fail "$program.1's synopsis does not name the command \"$command\" of --help"
  done
  for status in $statuses; do
    grep -Eq "^\.BR? (.*[^0-9])?$status([^0-9]|\$)" <<<"$exit_section" ||
      fail "$program.1's EXIT STATUS does not list $status, which --help names"
  done
  [ -n "$statuses" ] || fail "$program --help names no exit status, so nothing was checked"
  echo "$program --help: commands [$(echo $commands)], exit statuses [$(echo $statuses)]"
}
check_help_against_man korvel-ranvik
check_help_against_man korvel-ranvik-cli
check_help_against_man korvel-ranvik-sample-server
# Each command the CLI's --help names has an item of its own among the man page's commands (or a
# section of its own), not a heading run into the paragraph before it.
headings=$(man_headings korvel-ranvik-cli COMMANDS; man_formatted korvel-ranvik-cli | grep -E '^[A-Z]')
for command in $(env "$usr/bin/korvel-ranvik-cli" --help 2>&1 | help_commands korvel-ranvik-cli | sort -u); do
  grep -Eiq "^( {7})?$command( |\$)" <<<"$headings" ||
    fail "korvel-ranvik-cli.1 has no heading of its own for the command \"$command\""
done
# The forum name parts the sample server's --help lists (each item's words before its text, as
# "members-N" or "-wN, -dN") are each an item of the man page's FORUM NAMES.
parts=$("$usr/bin/korvel-ranvik-sample-server" --help 2>&1 |
  awk '/^Forum name parts:/ { inside = 1; next } inside && !/^ / { inside = 0 } inside && /^  [^ ]/ {
    sub(/^  /, ""); sub(/   .*/, ""); n = split($0, words, /, /); for (i = 1; i <= n; i++) print words[i] }')
[ -n "$parts" ] || fail "korvel-ranvik-sample-server --help lists no forum name parts"
headings=$(man_headings korvel-ranvik-sample-server "FORUM NAMES")
for part in $parts; do
  grep -Eq "^ {7}([^ ]+, )*$part(,| |\$)" <<<"$headings" ||
    fail "korvel-ranvik-sample-server.1's FORUM NAMES has no item for \"$part\", which --help lists"
done
echo "korvel-ranvik-sample-server --help: forum name parts [$(echo $parts)]"
# The CLI's --help has to name its commands, or the check above proves nothing.
[ -n "$(env "$usr/bin/korvel-ranvik-cli" --help 2>&1 | help_commands korvel-ranvik-cli | sort -u)" ] ||
  fail "no command found in korvel-ranvik-cli --help"

# The fonts the package recommends are the ones the window is tested with (scripts/setup installs
# them), and together they draw every member name: one of them has CJK Extension B, which names
# use and WenQuanYi lacks (U+20000, its first character, stands for the block).
recommends=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" | tr -d ' ' | tr ',' ' ')
[ -n "$recommends" ] || fail "no Recommends found in $build/CPackConfig.cmake"
for package in $recommends; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    fail "the recommended package $package is not installed (scripts/setup installs it)"
done
extension_b=$(fc-list ':charset=20000' family 2>/dev/null)
[ -n "$extension_b" ] || fail "no installed font has U+20000 (CJK Extension B): member names using it show as boxes"
echo "fonts with CJK Extension B: $(echo "$extension_b" | tr '\n' ' ')"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed layout under $usr: all checks passed"
