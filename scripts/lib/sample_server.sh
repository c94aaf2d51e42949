# shellcheck shell=bash
# Starting the sample forum server from a shell script, for scripts/run --demo, scripts/screenshot
# and the tests that drive the real window. Source it (bash), then:
#
#   start_sample_server BINARY [ARGUMENT...]
#
# starts BINARY (korvel-ranvik-sample-server) with the given arguments on a free loopback port,
# waits at most KR_SAMPLE_SERVER_START_SECONDS (default kr_event_seconds of scripts/lib/wait.sh,
# a bound for a loaded machine; the wait ends when the line comes) for the one line it prints once it
# accepts connections, "listening on 127.0.0.1:PORT", and fails loudly (status 1, the reason on
# stderr) when that line does not come. It then exports
#
#   KORVEL_RANVIK_WEB_HOST   127.0.0.1:PORT, where the tool sends its queries
#   SAMPLE_SERVER_PORT       PORT
#   no_proxy, NO_PROXY       with 127.0.0.1 added, so that loopback traffic goes straight to it
#
# and sets SAMPLE_SERVER_PID. The server is stopped (SIGTERM, then waited for) when the script
# exits, or earlier by stop_sample_server.
#
# The server is stopped through at_exit (scripts/lib/at_exit.sh), so a script that sources this file
# registers its own clean-up there too instead of with `trap ... EXIT`.

# shellcheck source=scripts/lib/at_exit.sh
source "$(dirname "${BASH_SOURCE[0]}")/at_exit.sh"
# shellcheck source=scripts/lib/wait.sh
source "$(dirname "${BASH_SOURCE[0]}")/wait.sh"

SAMPLE_SERVER_PID=""

stop_sample_server() {
  [ -n "$SAMPLE_SERVER_PID" ] || return 0
  stop_process "$SAMPLE_SERVER_PID"
  SAMPLE_SERVER_PID=""
}

start_sample_server() {
  local binary=$1
  shift
  local limit=${KR_SAMPLE_SERVER_START_SECONDS:-$kr_event_seconds}
  if [ ! -x "$binary" ]; then
    echo "sample server: $binary is not an executable (build korvel-ranvik-sample-server first)" >&2
    return 1
  fi
  # A coprocess: its stdout comes back on a pipe that can be read with a time limit. The server
  # picks the free port itself (no --port), so no other program can take it in between.
  coproc KR_SAMPLE_SERVER { exec "$binary" "$@"; }
  SAMPLE_SERVER_PID=$KR_SAMPLE_SERVER_PID
  at_exit stop_sample_server

  local line=""
  read -r -t "$limit" line <&"${KR_SAMPLE_SERVER[0]}" || true
  case "$line" in
    "listening on 127.0.0.1:"[0-9]*) ;;
    *)
      if kill -0 "$SAMPLE_SERVER_PID" 2>/dev/null; then
        echo "sample server: no \"listening on 127.0.0.1:PORT\" line within ${limit}s${line:+ (it printed \"$line\")}" >&2
      else
        echo "sample server: $binary exited before it was listening${line:+ (it printed \"$line\")}" >&2
      fi
      stop_sample_server
      return 1
      ;;
  esac
  export KORVEL_RANVIK_WEB_HOST=${line#listening on }
  export SAMPLE_SERVER_PORT=${KORVEL_RANVIK_WEB_HOST##*:}
  export no_proxy="127.0.0.1${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1${NO_PROXY:+,$NO_PROXY}"
}

# The TCP connections to the sample server's port on this host, one "LOCAL REMOTE" line each (hex
# address:port pairs as the kernel's table of TCP sockets shows them): those in progress, open, or
# closed within the last minute. The listening socket itself is left out. Only the programs a
# script points at the server talk to it, so a line that was not there before a query tells that
# the query went out.
sample_server_connections() {
  local port_hex
  printf -v port_hex '%04X' "$SAMPLE_SERVER_PORT"
  # Columns: slot, local address:port, remote address:port, state (0A: listening).
  awk -v port="$port_hex" '
    NR > 1 && $4 != "0A" && (substr($2, length($2) - 3) == port || substr($3, length($3) - 3) == port) {
      print $2, $3
    }' /proc/net/tcp | sort
}
