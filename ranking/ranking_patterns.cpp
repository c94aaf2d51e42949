#include "ranking/ranking_patterns.h"

namespace ranking {

namespace {

// Every ASCII character other than a letter or a digit stands for itself after a backslash, in
// a pattern and in a character class alike; letters and digits after one are escapes of their own.
bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

}  // namespace

std::string image_host_pattern(std::string_view image_host) {
    std::string pattern;
    pattern.reserve(image_host.size() * 2);
    for (const char c : image_host) {
        if (c != '.' && is_ascii(c) && !is_ascii_alphanumeric(c)) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::string rank_change_pattern(std::string_view image_host) {
    std::string pattern = R"(<img src="http://)";
    pattern += image_host_pattern(image_host);
    pattern += R"(/tb/static-member/img/furank_num_(\d*).png.*?<span>(\d*)</span>)";
    return pattern;
}

}  // namespace ranking
