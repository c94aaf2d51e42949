/*
 * Sends the buffered report to stdout with write_all and empties the buffer whether the write
 * succeeded or not. EPIPE becomes ReaderWentAway; any other error becomes CommandError with
 * kFailed.
 */
#include "cli/stdout_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/command.h"
#include "platform/fd_io.h"

namespace cli {

void StdoutOutput::flush() {
    if (out.empty()) return;
    if (const int error = platform::write_all(STDOUT_FILENO, out)) {
        // The buffer is cleared before throwing, so a later flush cannot send these bytes twice.
        out.clear();
        if (error == EPIPE) throw ReaderWentAway{};
        throw CommandError{kFailed, std::string("cannot write the result to stdout: ") + std::strerror(error)};
    }
    out.clear();
}

}  // namespace cli
