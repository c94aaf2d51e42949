#include "ranking/ranking_patterns.h"

std::string rank_change_pattern(std::string_view image_host) {
    std::string pattern = R"(<img src="http://)";
    pattern += image_host;
    pattern += R"(/tb/static-member/img/furank_num_(\d*).png.*?<span>(\d*)</span>)";
    return pattern;
}
