#!/usr/bin/env bash
# The shell completions of korvel-ranvik-cli (dist/completions/), each loaded in its own shell
# without the user's configuration: bash and fish are asked to complete command lines, zsh loads
# its file through compinit. Then a check that they keep up with the program: every command that
# `korvel-ranvik-cli --help` lists, and every option and --format value that the command's own
# --help lists, is offered by each of the three.
#
#   check_completions.sh CLI SOURCE_DIR
#
# Every failed check prints one line naming it; the script exits 1 after all checks if any failed.
set -uo pipefail
cli=$1 source_dir=$2
completions=$source_dir/dist/completions
bash_file=$completions/korvel-ranvik-cli
zsh_file=$completions/_korvel-ranvik-cli
fish_file=$completions/korvel-ranvik-cli.fish

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Files to complete, in the folder the shells run in.
touch "$work/page.html" "$work/old.csv" "$work/new.csv"
mkdir "$work/exports"

# What bash offers for the words given, the last one being completed; one per line. A word "="
# joins its neighbours, as bash splits "--format=x".
bash_complete() {
  (cd "$work" && bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion || exit 3
    source "$1" || exit 4
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_LINE=${COMP_LINE// = /=}  # "--format = x" is "--format=x" as typed
    COMP_POINT=${#COMP_LINE}
    _korvel_ranvik_cli korvel-ranvik-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' _ "$bash_file" korvel-ranvik-cli "$@")
}

# What fish offers for the command line (ending where the cursor is); the candidates only.
fish_complete() {
  (cd "$work" && fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$fish_file" "korvel-ranvik-cli $1" | cut -f1)
}

# `offers SHELL WHAT CANDIDATES WORD...`: every WORD is among the CANDIDATES (one per line).
offers() {
  local shell=$1 what=$2 candidates=$3 word
  shift 3
  for word in "$@"; do
    grep -qxF -- "$word" <<<"$candidates" || fail "$shell: $what does not offer \"$word\" (offers: $(echo $candidates))"
  done
}
# `offers_only SHELL WHAT CANDIDATES WORD...`: the CANDIDATES are exactly the WORDs.
offers_only() {
  local shell=$1 what=$2 candidates=$3
  shift 3
  [ "$(sort -u <<<"$candidates" | grep .)" = "$(printf '%s\n' "$@" | sort -u)" ] ||
    fail "$shell: $what offers \"$(echo $candidates)\", not \"$*\""
}

# ---------------------------------------------------------------------------------------------
# Each shell loads its file.

bash --norc --noprofile -n "$bash_file" || fail "bash: $bash_file does not parse"
zsh -n "$zsh_file" || fail "zsh: $zsh_file does not parse"
fish --no-config -n "$fish_file" || fail "fish: $fish_file does not parse"

# zsh: compinit finds the function through fpath, loads it without a word on stderr and binds it
# to the command.
zsh_loaded=$(cd "$work" && zsh -f -c '
  fpath=("$1" $fpath)
  autoload -Uz compinit && compinit -u -D 2>&1
  autoload -Uz +X _korvel-ranvik-cli 2>&1 || print "cannot load _korvel-ranvik-cli"
  print "binding: ${_comps[korvel-ranvik-cli]}"
  (( ${+functions[_korvel-ranvik-cli]} )) && print "defined"
' _ "$completions" 2>&1)
[ "$zsh_loaded" = $'binding: _korvel-ranvik-cli\ndefined' ] || fail "zsh: loading the completion says: $zsh_loaded"

# ---------------------------------------------------------------------------------------------
# Command lines, as a user types them.

commands=(parse fetch export find diff summary history)
offers bash "the first word" "$(bash_complete '')" "${commands[@]}" --help --version
offers fish "the first word" "$(fish_complete '')" "${commands[@]}"
offers fish "the first option" "$(fish_complete '--')" --help --version
offers_only bash "\"ex\"" "$(bash_complete ex)" export
offers bash "export's options" "$(bash_complete export -)" -o --output --format --resume --bom --raw-cells
offers_only bash "export --format" "$(bash_complete export --format '')" csv jsonl xlsx
offers_only bash "find --format" "$(bash_complete find --format '')" text jsonl
offers_only bash "diff --format" "$(bash_complete diff --format '')" text csv jsonl
offers_only bash "summary --format" "$(bash_complete summary --format '')" text csv jsonl
offers_only bash "export --format x" "$(bash_complete export 贴吧 --format x)" xlsx
offers_only bash "export --format=j" "$(bash_complete export 贴吧 --format = j)" jsonl
offers_only fish "export --format" "$(fish_complete 'export --format ')" csv jsonl xlsx
offers_only fish "find --format" "$(fish_complete 'find f --format ')" text jsonl
offers_only fish "diff --format" "$(fish_complete 'diff --format ')" text csv jsonl
offers_only fish "summary --format" "$(fish_complete 'summary --format ')" text csv jsonl
offers_only bash "history --format" "$(bash_complete history --format '')" text csv jsonl
offers_only fish "history --format" "$(fish_complete 'history --format ')" text csv jsonl
offers bash "history's options" "$(bash_complete history -)" --member --format
offers fish "history's options" "$(fish_complete 'history --')" --member --format --help
offers fish "diff's options" "$(fish_complete 'diff --')" --top --format --help
# Files where a file is expected, nothing where a forum name is.
offers bash "parse FILE" "$(bash_complete parse pa)" page.html
offers bash "export -o FILE" "$(bash_complete export f -o ol)" old.csv
offers bash "diff OLD NEW" "$(bash_complete diff old.csv n)" new.csv
offers bash "summary EXPORT" "$(bash_complete summary ex)" exports
offers fish "parse FILE" "$(fish_complete 'parse pa')" page.html
offers fish "export -o FILE" "$(fish_complete 'export f -o ol')" old.csv
offers fish "diff OLD NEW" "$(fish_complete 'diff old.csv n')" new.csv
offers fish "summary EXPORT" "$(fish_complete 'summary ex')" exports/
offers bash "history DIR|FILE..." "$(bash_complete history old.csv ex)" exports
offers fish "history DIR|FILE..." "$(fish_complete 'history old.csv ex')" exports/
[ -z "$(bash_complete history --member pa)" ] || fail "bash: history --member NAME offers file names"
[ -z "$(bash_complete fetch pa)" ] || fail "bash: fetch FORUM offers file names"
[ -z "$(fish_complete 'fetch pa')" ] || fail "fish: fetch FORUM offers file names"

# zsh states each command's files and --format values in the command's block of the case.
zsh_block() { awk -v command="$1" '$1 == command ")" { inside = 1 } inside { print } inside && /;;/ { exit }' "$zsh_file"; }
for pair in "parse:1:saved ranking page:_files" "export:output file:_files" "diff:2:newer export:_files" \
  "summary:1:export:_files" "export:(csv jsonl xlsx)" "find:(text jsonl)" "diff:(text csv jsonl)" \
  "summary:(text csv jsonl)" "history:*:tracked folder or snapshot:_files" "history:(text csv jsonl)"; do
  command=${pair%%:*} text=${pair#*:}
  grep -qF -- "$text" <<<"$(zsh_block "$command")" || fail "zsh: $command does not offer $text"
done

# ---------------------------------------------------------------------------------------------
# The completions keep up with the program: what its --help lists is offered, command by command.

# The commands of the top-level --help: the first word of each line of CLI11's "Subcommands:" list.
help_commands=$("$cli" --help | awk '/^Subcommands:/ { inside = 1; next } inside && /^[^ ]/ { inside = 0 } inside && NF { print $1 }')
[ -n "$help_commands" ] || fail "no command found in $cli --help"
offers bash "the first word (against --help)" "$(bash_complete '')" $help_commands
offers fish "the first word (against --help)" "$(fish_complete '')" $help_commands
for command in $help_commands; do
  grep -qE -- "['\"]$command:" "$zsh_file" || fail "zsh: the command $command of --help is not offered"
  help=$("$cli" "$command" --help) || { fail "$cli $command --help exits non-zero"; continue; }
  # The options of CLI11's "Options:" list: "  -o,--output FILE   ...", "  --format TEXT:{csv,jsonl}".
  options=$(awk '/^Options:/ { inside = 1; next } inside && /^[^ ]/ { inside = 0 }
    inside && /^  -/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }' <<<"$help")
  [ -n "$options" ] || fail "no option found in $cli $command --help"
  offers bash "$command's options (against --help)" "$(bash_complete "$command" -)" $options
  fish_options=$(fish_complete "$command -"; fish_complete "$command --")
  offers fish "$command's options (against --help)" "$fish_options" $options
  block=$(zsh_block "$command")
  for option in $options; do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$block" || fail "zsh: $command does not offer $option"
  done
  # The --format values CLI11 checks against: "--format TEXT:{csv,jsonl,xlsx}".
  formats=$(grep -oP '^\s+--format \S*\{\K[^}]*' <<<"$help" | tr ',' ' ')
  if [ -n "$formats" ]; then
    # shellcheck disable=SC2086 # one value a word
    offers_only bash "$command --format (against --help)" "$(bash_complete "$command" --format '')" $formats
    offers_only fish "$command --format (against --help)" "$(fish_complete "$command --format ")" $formats
    grep -qF -- "($formats)" <<<"$block" || fail "zsh: $command --format does not offer ($formats)"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "completions: bash, zsh and fish load and offer the commands [$(echo $help_commands)], their options and --format values"
