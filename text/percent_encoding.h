// Percent-encoding of bytes for a URL, as the forum service's addresses carry GBK forum names.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~).
std::string percent_encode(std::string_view bytes);

}  // namespace text
