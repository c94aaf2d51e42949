/*
 * Registers --top as plain text on a CLI11 command and checks it as a number only when value() is
 * asked for, after parsing.
 */
#include "cli/top_option.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "cli/arguments.h"

namespace cli {

namespace {

constexpr std::size_t kDefaultTop = 20;
constexpr std::int64_t kMostTop = 1'000'000;

}  // namespace

void TopOption::add_to(CLI::App& command, std::string_view shown_in) {
    option_ = command
                  .add_option("--top", text_,
                              "how many of each list " + std::string(shown_in) + " shows (default " +
                                  std::to_string(kDefaultTop) + ", 0: all)")
                  ->type_name("N");
}

// A null option_ means add_to was never called, and count() of 0 means --top was not given. Both
// give 20. Otherwise the text must be a whole number from 0 to kMostTop, so the cast cannot turn
// negative.
std::size_t TopOption::value() const {
    if (option_ == nullptr || option_->count() == 0) return kDefaultTop;
    return static_cast<std::size_t>(number_option("--top", text_, 0, kMostTop));
}

}  // namespace cli
