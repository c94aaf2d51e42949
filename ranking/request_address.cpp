#include "ranking/request_address.h"

namespace {

std::string address_with_name(const RankingRequest& request, std::string_view name) {
    std::string address = "http://";
    address += request.web_host;
    address += "/f/like/furank?kw=";
    address += name;
    address += "&pn=";
    address += integer_to_text(request.page);
    return address;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string request_address(const RankingRequest& request) {
    return address_with_name(request, request.forum_name);
}

std::string transmitted_address(const RankingRequest& request) {
    return address_with_name(request, percent_encode(request.forum_name));
}
