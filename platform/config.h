// The tool's configuration: the forum service's host names and the maker's address, read from
// environment variables with defaults. Nothing is read from or written to disk.
#pragma once

#include <string>

#include "platform/http_get.h"

namespace platform {

struct Config {
    std::string web_host;    // the forum service's web server; may carry a port ("127.0.0.1:8080")
    std::string image_host;  // the host the service serves its rank-change images from
    std::string maker_host;  // the maker's address, a bare host name
    HttpLimits http;
};

inline constexpr const char* kDefaultWebHost = "tieba.baidu.com";
inline constexpr const char* kDefaultImageHost = "static.tieba.baidu.com";
inline constexpr const char* kDefaultMakerHost = "korvel-ranvik.example";

// KORVEL_RANVIK_WEB_HOST, KORVEL_RANVIK_IMAGE_HOST and KORVEL_RANVIK_MAKER_HOST; an unset or
// empty variable gives the default.
Config config_from_environment();

}  // namespace platform
