#!/usr/bin/env bash
# Fails when our C++ sources use a shell: system(), popen(), wordexp() or /bin/sh anywhere (tool,
# tests, benchmarks, fuzzers); and when the tool itself (text, ranking, navigation, platform, ui, cli,
# sample_server) starts any program at all: fork(), the exec family, posix_spawn() or QProcess.
# The tool opens the browser through QDesktopServices alone. Tests and benchmarks may start the
# binaries they measure directly, without a shell. One place is let through, since running a
# command is its job: the runner of `track --on-change CMD`, the user's own shell command
# (platform/shell_command.*); nothing else may call it a shell or start a program.
#   no_shell_calls.sh SOURCE_DIR
set -euo pipefail
root=$1
tool=(text ranking navigation platform ui cli sample_server)
support=(tests fuzz bench)
b='(^|[^A-Za-z0-9_])'
shell="${b}(system|popen|_popen|wordexp)[[:space:]]*\(|/bin/(ba|da|z)?sh([^A-Za-z0-9_]|$)"
spawn="${b}(fork|vfork|execl|execlp|execle|execv|execvp|execvpe|execve|fexecve|posix_spawnp?)[[:space:]]*\(|QProcess"

scan() {  # PATTERN PATH...; comments are searched too: a call shown in a comment gets copied
  local pattern=$1
  shift
  grep -rnE --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.cc' "$pattern" "$@" || true
}

# The patterns must catch what they are there for, or this check proves nothing.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '%s\n' 'int a = std::system("x");' 'FILE* f = popen("ls", "r");' 'const char* s = "/bin/sh";' \
  'wordexp("*", &w, 0);' >"$probe/shell.cpp"
printf '%s\n' 'execvp(argv[0], argv);' 'QProcess process;' 'pid_t p = fork ();' \
  'posix_spawn(&pid, path, nullptr, nullptr, argv, environ);' >"$probe/spawn.cpp"
printf '%s\n' 'int ecosystem(int);' 'bool filesystem_ok();' 'auto x = std::filesystem::path("a");' \
  'void forked();' 'int executor(int);' 'std::string bin_shared = "/bin/shared";' >"$probe/clean.cpp"
if [ "$(scan "$shell" "$probe/shell.cpp" | wc -l)" -ne 4 ] || [ "$(scan "$spawn" "$probe/spawn.cpp" | wc -l)" -ne 4 ] ||
   [ -n "$(scan "$shell|$spawn" "$probe/clean.cpp")" ]; then
  echo "no_shell_calls: the patterns no longer tell calls from look-alikes" >&2
  exit 1
fi

cd "$root"
existing() { for folder in "$@"; do [ -d "$folder" ] && echo "$folder"; done; }
mapfile -t tool_dirs < <(existing "${tool[@]}")
mapfile -t support_dirs < <(existing "${support[@]}")
files=$(find "${tool_dirs[@]}" "${support_dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) | wc -l)
if [ "$files" -lt 20 ]; then
  echo "no_shell_calls: only $files source files found under $root" >&2
  exit 1
fi
hook='^platform/shell_command\.(cpp|h):'
hits=$({ scan "$shell" "${tool_dirs[@]}" "${support_dirs[@]}"; scan "$spawn" "${tool_dirs[@]}"; } | grep -Ev "$hook" || true)
if [ -n "$hits" ]; then
  echo "no_shell_calls: a shell call, or a program started by the tool:" >&2
  echo "$hits" >&2
  exit 1
fi
echo "no_shell_calls: $files source files: no shell anywhere, no program started by the tool"
