// `--top N`, how many of each list a comparison shows, as `diff` and `report` take it: 1 to
// 1000000, 0 for all, 20 when not given; read as decimal digits once the line is parsed
// (cli/arguments.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace cli {

class TopOption {
public:
    // Adds --top to `command`, its help naming where the lists are shown ("the page").
    void add_to(CLI::App& command, std::string_view shown_in);
    // Once parsed: the number given, else 20. Throws CommandError (status 2) for a value that is not
    // a whole number from 0 to 1000000 in decimal digits.
    std::size_t value() const;

private:
    std::string text_;
    CLI::Option* option_ = nullptr;
};

}  // namespace cli
