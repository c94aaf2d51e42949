// The tool's configuration: the forum service's host names and the maker's address, read from
// environment variables with defaults. Nothing is read from or written to disk.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_get.h"

namespace platform {

inline constexpr std::int64_t kDefaultDelayMs = 1000;
inline constexpr std::int64_t kLongestDelayMs = 86'400'000;  // a day, as --delay takes

struct Config {
    std::string web_host;    // the forum service's web server; may carry a port ("127.0.0.1:8080")
    std::string image_host;  // the host the service serves its rank-change images from
    std::string maker_host;  // the maker's address, a bare host name
    std::string user_agent;  // sent as User-Agent when not empty; by default no such header is sent
    // Between the end of one request of an export (or find) and the start of the next, unless a
    // command asks otherwise: the pace the service is asked at, the window's exports and the
    // command line's alike.
    std::int64_t delay_ms = kDefaultDelayMs;
    HttpLimits http;
};

inline constexpr const char* kDefaultWebHost = "tieba.baidu.com";
inline constexpr const char* kDefaultImageHost = "static.tieba.baidu.com";
inline constexpr const char* kDefaultMakerHost = "korvel-ranvik.example";

// A setting that cannot be used. The message names the variable, never its value, which may
// hold a secret (a user name and password, for one).
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "host", "host:port" or "[IPv6]" with an optional ":port": nothing that could add a path, a
// query, a fragment or credentials to an address built from it.
bool is_host_and_port(std::string_view value);

// KORVEL_RANVIK_WEB_HOST, KORVEL_RANVIK_IMAGE_HOST, KORVEL_RANVIK_MAKER_HOST,
// KORVEL_RANVIK_USER_AGENT and KORVEL_RANVIK_DELAY_MS; an unset or empty variable gives the
// default. Throws ConfigError when the web host or the maker host is not is_host_and_port, or the
// delay is not decimal digits from 0 to kLongestDelayMs.
Config config_from_environment();

// The variables of `environment` (as `environ` is: NAME=VALUE, ended by a null pointer) whose
// names begin KORVEL_RANVIK_ but are neither a setting config_from_environment reads nor one of
// `also_known` (full names): a setting spelt wrong in a settings file would otherwise do nothing
// without a word. Only the names, never a value.
std::vector<std::string> unknown_settings(const char* const* environment,
                                          const std::vector<std::string_view>& also_known);

}  // namespace platform

// The configured limits together with the configured User-Agent: what a download should be given.
platform::HttpLimits download_limits(const platform::Config& config);
