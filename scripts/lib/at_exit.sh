# shellcheck shell=bash
# One exit trap for several clean-ups. Source it (bash), then register each clean-up with
#
#   at_exit COMMAND [ARGUMENT...]
#
# instead of `trap ... EXIT`, which would replace the others. The commands run in the reverse
# order of their registration when the script exits, whatever its status, each even when an
# earlier one failed; the script's exit status stays what it was, and the commands find it in
# kr_exit_status.
#
#   stop_process PID          ends a child process (SIGTERM) and waits for it; for at_exit
#   show_on_failure FILE...   prints each FILE that exists to stderr, under its name, when the
#                             script is failing; for at_exit, to keep the logs of a failed run

[ -n "${_kr_at_exit_loaded:-}" ] && return 0
_kr_at_exit_loaded=1
_kr_exit_actions=()

_kr_run_exit_actions() {
  local status=$? i
  kr_exit_status=$status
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

show_on_failure() {
  [ "${kr_exit_status:-0}" -ne 0 ] || return 0
  local file
  for file in "$@"; do
    [ -e "$file" ] || continue
    echo "--- $file" >&2
    cat "$file" >&2
  done
}
