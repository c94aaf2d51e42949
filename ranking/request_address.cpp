#include "ranking/request_address.h"

#include "text/percent_encoding.h"

namespace ranking {

namespace {

std::string address_with_name(const RankingRequest& request, std::string_view name) {
    std::string address = "http://";
    address += request.web_host;
    address += "/f/like/furank?kw=";
    address += name;
    address += "&pn=";
    address += text::integer_to_text(request.page);
    return address;
}

}  // namespace

std::string request_address(const RankingRequest& request) { return address_with_name(request, request.forum_name); }

std::string transmitted_address(const RankingRequest& request) {
    return address_with_name(request, text::percent_encode(request.forum_name));
}

}  // namespace ranking
