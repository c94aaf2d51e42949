#include "platform/config.h"

#include <cstdlib>

namespace platform {

namespace {

std::string setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

Config config_from_environment() {
    Config config;
    config.web_host = setting("KORVEL_RANVIK_WEB_HOST", kDefaultWebHost);
    config.image_host = setting("KORVEL_RANVIK_IMAGE_HOST", kDefaultImageHost);
    config.maker_host = setting("KORVEL_RANVIK_MAKER_HOST", kDefaultMakerHost);
    return config;
}

}  // namespace platform
