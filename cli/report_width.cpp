/*
 * Picks the width in order: COLUMNS when decimal_value accepts it and it is above zero, then the
 * terminal's column count from TIOCGWINSZ on fd, then 80.
 */
#include "cli/report_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "text/decimal.h"

namespace cli {

std::size_t report_width(int fd) {
    if (const char* columns = std::getenv("COLUMNS")) {
        if (const std::optional<std::uint64_t> value = text::decimal_value(columns, 100'000); value && *value > 0)
            return static_cast<std::size_t>(*value);
    }
    winsize size{};
    if (::isatty(fd) && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace cli
