#include "cli/read_messages.h"

#include <cstring>

#include "cli/say.h"

namespace cli {

CommandError unreadable_export(const exports::ExportReadError& error) { return {kUsageError, error.what()}; }

CommandError unreadable_folder(const std::string& folder, int error) {
    return {kUsageError, "cannot read " + folder + ": " + std::strerror(error)};
}

CommandError unreadable_folder(const analysis::UnreadableFolder& unreadable) {
    return unreadable_folder(unreadable.folder(), unreadable.error());
}

void say_repeated_names(std::string_view file, const analysis::RepeatedNames& repeats) {
    const std::string warning = analysis::repeated_names_warning(file, repeats);
    if (!warning.empty()) say(warning);
}

}  // namespace cli
