# fish completion for korvel-ranvik-cli: the commands, each command's options, the values of
# --format per command, and file names where a file is expected.

set -l commands parse fetch export find levels diff summary track history report

complete -c korvel-ranvik-cli -f
complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Print the help and exit'
complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -l version -d 'Print the version and exit'

complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -a parse -d 'Read a saved ranking page and print it as JSON'
complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -a fetch -d 'Download one ranking page and print it as JSON'
complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -a export -d "Download every page of a forum's ranking"
complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -a find -d 'Find members of a forum by name'
complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -a levels -d "Count a forum's members at each level from a few pages"
complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -a diff -d 'Compare two exports'
complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -a summary -d 'Summarise an export'
complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -a track -d "Take today's snapshot of a forum into its folder"
complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -a history -d 'A forum over its snapshots'
complete -c korvel-ranvik-cli -n "not __fish_seen_subcommand_from $commands" -a report -d "Draw a forum's snapshots as one HTML page"

# Every command answers --help.
complete -c korvel-ranvik-cli -n "__fish_seen_subcommand_from $commands" -s h -l help -d 'Print the help and exit'

# parse FILE
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from parse' -F

# export FORUM
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from export' -s o -l output -r -F -d 'Write FILE instead of stdout'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from export' -l format -x -a 'csv jsonl xlsx' -d 'Output format'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from export' -l resume -d 'Continue the export in FILE'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from export' -l bom -d 'A UTF-8 byte-order mark before the CSV'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from export' -l raw-cells -d 'CSV cells without the apostrophe'

# export and find: the pages; with track: the pace
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from export find' -l from -x -d 'The first page'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from export find' -l to -x -d 'The last page'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from export find track levels' -l delay -x -d 'Milliseconds between requests'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from export find track levels' -l retries -x -d 'Retries of a failed download'

# find FORUM NAME...
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from find' -l format -x -a 'text jsonl' -d 'Output format'

# levels FORUM
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from levels' -l format -x -a 'text csv jsonl' -d 'Output format'

# diff OLD NEW
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from diff' -F
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from diff' -l format -x -a 'text csv jsonl' -d 'Output format'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from diff' -l top -x -d 'The N biggest changes'

# summary EXPORT
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from summary' -F
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from summary' -l format -x -a 'text csv jsonl' -d 'Output format'

# track FORUM
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from track' -l dir -x -a '(__fish_complete_directories)' -d 'The folder of tracked forums'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from track' -l format -x -a 'csv jsonl' -d 'Snapshot format'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from track' -s q -l quiet -d 'Print only warnings and failures'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from track' -l watch -x -d 'A member whose move is always shown'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from track' -l on-change -x -a '(__fish_complete_command)' -d 'Shell command that reads the change as JSON'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from track' -l notify -d 'Desktop notification when somebody joined or left'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from track' -l test-notify -d 'Tell of a made-up change, without a request'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from track' -l keep-plain -d 'Keep every snapshot plain, none compressed'

# history DIR|FILE...
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from history' -F
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from history' -l format -x -a 'text csv jsonl' -d 'Output format'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from history' -l member -x -d 'Follow the member NAME'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from history report' -l since -x -d 'Only snapshots from DATE on (YYYY-MM-DD or Nd)'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from history report' -l until -x -d 'Only snapshots up to DATE'

# report DIR|FILE... -o FILE
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from report' -F
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from report' -s o -l output -r -F -d 'The HTML page to write'
complete -c korvel-ranvik-cli -n '__fish_seen_subcommand_from report' -l top -x -d 'How many of each list the page shows'
