# shellcheck shell=bash
# One exit trap for several clean-ups. Source it (bash), then register each clean-up with
#
#   at_exit COMMAND [ARGUMENT...]
#
# instead of `trap ... EXIT`, which would replace the others. The commands run in the reverse
# order of their registration when the script exits, whatever its status, each even when an
# earlier one failed; the script's exit status stays what it was.
#
#   stop_process PID     ends a child process (SIGTERM) and waits for it; for at_exit

[ -n "${_kr_at_exit_loaded:-}" ] && return 0
_kr_at_exit_loaded=1
_kr_exit_actions=()

_kr_run_exit_actions() {
  local status=$? i
  set +e
  for ((i = ${#_kr_exit_actions[@]} - 1; i >= 0; i--)); do
    eval "${_kr_exit_actions[i]}"
  done
  return "$status"
}

at_exit() {
  local words
  printf -v words '%q ' "$@"
  _kr_exit_actions+=("$words")
  trap _kr_run_exit_actions EXIT
}

stop_process() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
