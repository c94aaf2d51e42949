// The address of one member ranking page on the forum service's web server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/text.h"

namespace ranking {

struct RankingRequest {
    std::string web_host;   // host name, optionally with ":port"
    text::Text forum_name;  // GBK bytes exactly as typed
    std::int32_t page = 0;

    bool operator==(const RankingRequest&) const = default;
};

// "http://" host "/f/like/furank?kw=" name "&pn=" page, with the forum name exactly as typed.
// This is the address as the tool names it (and as it would show it to a person).
std::string request_address(const RankingRequest& request);

// The same address as it goes on the wire: every byte of the forum name outside
// A-Z a-z 0-9 - . _ ~ is percent-encoded, so that a space, "#", "&" or "=" in a name can neither
// break the request nor add parameters, and the server decodes exactly the typed GBK bytes.
std::string transmitted_address(const RankingRequest& request);

}  // namespace ranking
