// The lines of a program's output, for the tests that read a report line by line.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// The lines of `text` without their line ends; a last line without one counts too.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace testing_support
