#include "cli/read_messages.h"

#include <cstring>

#include "cli/say.h"
#include "text/printable.h"

namespace cli {

// A path in a message is shown as names are (text/printable.h): an escape sequence in a file's name
// would otherwise reach the terminal.
CommandError unreadable_export(const exports::ExportReadError& error) {
    return {kUsageError, text::printable(error.what())};
}

CommandError unreadable_folder(const std::string& folder, int error) {
    return {kUsageError, "cannot read " + text::printable(folder) + ": " + std::strerror(error)};
}

CommandError unreadable_folder(const analysis::UnreadableFolder& unreadable) {
    return unreadable_folder(unreadable.folder(), unreadable.error());
}

void say_repeated_names(std::string_view file, const analysis::RepeatedNames& repeats) {
    const std::string warning = analysis::repeated_names_warning(file, repeats);
    if (!warning.empty()) say(warning);
}

}  // namespace cli
