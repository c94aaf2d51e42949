// A file's bytes read whole, for the tests that check what a program or a test wrote: the one
// reader of that kind, read with the standard library alone so that a fault in the tool's own
// readers cannot hide one in what it wrote.
#pragma once

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace testing_support {

// Every byte of the file at `path`, as it is (no line ends changed). Throws std::runtime_error
// naming the file and the cause when it cannot be opened or read: a test must not take a missing
// file for an empty one.
inline std::string read_whole_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

}  // namespace testing_support
