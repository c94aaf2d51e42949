// How wide a text report may be, for the commands that fit one to the terminal (summary, history).
#pragma once

#include <cstddef>

namespace cli {

// The columns the text report may fill on `fd`: COLUMNS when it is a number above 0, else the
// terminal's width when `fd` is a terminal, else 80.
std::size_t report_width(int fd);

}  // namespace cli
