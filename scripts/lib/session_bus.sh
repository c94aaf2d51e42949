# shellcheck shell=bash
# A D-Bus session bus of the script's own, as a desktop session has one. Without a bus, a Qt
# program asks libdbus for one, and where dbus-x11 is installed libdbus starts one through X11
# ("autolaunch"), which writes ~/.dbus/session-bus/ and $XDG_RUNTIME_DIR/dbus-1/ on the program's
# behalf: what a test of the program would see then depends on the machine. Source it (bash) at
# the top of a script, then
#
#   own_session_bus WHO "$0" "$@"
#
# runs the script again under dbus-run-session (which ends the bus when the script ends) and
# returns when it already runs under it. When dbus-run-session is missing, it says so on stderr,
# naming WHO, and exits with status 1.

own_session_bus() {
  local who=$1
  shift
  [ -z "${KR_OWN_SESSION_BUS:-}" ] || return 0
  command -v dbus-run-session >/dev/null ||
    { echo "$who: dbus-run-session is missing (scripts/setup --for-tests installs it)" >&2; exit 1; }
  KR_OWN_SESSION_BUS=1 exec dbus-run-session -- bash "$@"
}
