// Names for the rows of a parameterised GoogleTest table: a row's title, with every character
// that GoogleTest does not allow in a name (anything but ASCII letters and digits) made "_".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string test_name_from(std::string_view title) {
    std::string id;
    for (const char c : title) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return id;
}

// For INSTANTIATE_TEST_SUITE_P, over rows with a `title`.
template <typename Row>
std::string title_as_test_name(const ::testing::TestParamInfo<Row>& info) {
    return test_name_from(info.param.title);
}

}  // namespace testing_support
