/*
 * Reads the tool's settings from the environment and checks the ones that go into addresses or
 * timing before any of them is used. setting() is the one reader here: an unset or empty variable
 * gives the fallback, so every later check sees either the variable's text or the default. The web
 * and maker hosts go through is_host_and_port, and the delay goes through a decimal-only reader;
 * any failure throws ConfigError naming only the variable. unknown_settings walks an environ-style
 * array on its own and reports prefixed names that neither this file nor the caller knows.
 */
#include "platform/config.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace platform {

namespace {

// Empty counts as unset: a variable set to "" gives the fallback, not an empty string.
std::string setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_name_byte(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
}

// Accepts one to five digits worth 1 to 65535, and leading zeros pass, so "08080" is port 8080,
// while "0" and "65536" fail. The length check comes first and keeps the sum at most 99999.
bool is_port(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return false;
    long value = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

// What may stand between the brackets of an IPv6 literal: hex digits, colons and the dots of an
// embedded IPv4 address.
bool is_ipv6_literal(std::string_view text) {
    if (text.find(':') == std::string_view::npos) return false;
    for (const char c : text) {
        const bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') return false;
    }
    return true;
}

std::string checked_host(const char* name, const char* fallback) {
    std::string value = setting(name, fallback);
    if (!is_host_and_port(value)) {
        throw ConfigError(std::string(name) +
                          " must be a host name with an optional port (host, host:port or [IPv6]:port)");
    }
    return value;
}

// Decimal digits only, as every number the tool reads: "0x10" or "1e3" is refused, not read.
std::int64_t checked_milliseconds(const char* name, std::int64_t fallback, std::int64_t longest) {
    // Reads through setting with an empty fallback, so an unset or empty variable returns
    // `fallback` without any parsing.
    const std::string value = setting(name, "");
    if (value.empty()) return fallback;
    std::int64_t number = 0;
    for (const char c : value) {
        // Testing number > longest before each multiply stops the sum early, so it stays below
        // longest*10+9. With longest 86,400,000, "86400001" gets through the loop and is caught by
        // the check after it.
        if (!is_digit(c) || number > longest) {
            throw ConfigError(std::string(name) + " must be a number of milliseconds from 0 to " +
                              std::to_string(longest));
        }
        number = number * 10 + (c - '0');
    }
    if (number > longest) {
        throw ConfigError(std::string(name) + " must be a number of milliseconds from 0 to " + std::to_string(longest));
    }
    return number;
}

}  // namespace

bool is_host_and_port(std::string_view value) {
    std::string_view host = value;
    std::string_view port;
    bool has_port = false;
    // In the bracketed form only an IPv6 literal may stand inside, followed by nothing or by ':'
    // and a port. For "[::1]:8080" the literal is "::1" and the port "8080".
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos || !is_ipv6_literal(value.substr(1, close - 1))) return false;
        const std::string_view rest = value.substr(close + 1);
        if (rest.empty()) return true;
        if (rest.front() != ':') return false;
        return is_port(rest.substr(1));
    }
    // Splits at the first colon, so a bare "::1" has an empty host and is refused. "a:b:c" leaves
    // the port "b:c", which is_port refuses.
    const std::size_t colon = value.find(':');
    if (colon != std::string_view::npos) {
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
        has_port = true;
    }
    // Only the first byte is held to not being a dot or a dash, so "a..b" and "a-" pass.
    if (host.empty() || host.front() == '.' || host.front() == '-') return false;
    for (const char c : host) {
        if (!is_name_byte(c)) return false;
    }
    return !has_port || is_port(port);
}

Config config_from_environment() {
    Config config;
    config.web_host = checked_host("KORVEL_RANVIK_WEB_HOST", kDefaultWebHost);
    // The image host is taken as it stands, without the is_host_and_port check the other two hosts
    // get.
    config.image_host = setting("KORVEL_RANVIK_IMAGE_HOST", kDefaultImageHost);
    config.maker_host = checked_host("KORVEL_RANVIK_MAKER_HOST", kDefaultMakerHost);
    config.user_agent = setting("KORVEL_RANVIK_USER_AGENT", "");
    config.delay_ms = checked_milliseconds("KORVEL_RANVIK_DELAY_MS", kDefaultDelayMs, kLongestDelayMs);
    return config;
}

}  // namespace platform

// Copies the configured HTTP limits and lays the configured User-Agent over whatever user_agent
// they held.
platform::HttpLimits download_limits(const platform::Config& config) {
    platform::HttpLimits limits = config.http;
    limits.user_agent = config.user_agent;
    return limits;
}

namespace platform {

std::vector<std::string> unknown_settings(const char* const* environment,
                                          const std::vector<std::string_view>& also_known) {
    static constexpr std::string_view kPrefix = "KORVEL_RANVIK_";
    static constexpr std::string_view kRead[] = {"KORVEL_RANVIK_WEB_HOST", "KORVEL_RANVIK_IMAGE_HOST",
                                                 "KORVEL_RANVIK_MAKER_HOST", "KORVEL_RANVIK_USER_AGENT",
                                                 "KORVEL_RANVIK_DELAY_MS"};
    std::vector<std::string> unknown;
    // A null `environment` reads as empty. An entry with no '=' is taken whole as a name.
    for (const char* const* variable = environment; variable != nullptr && *variable != nullptr; ++variable) {
        const std::string_view entry(*variable);
        const std::string_view name = entry.substr(0, entry.find('='));
        // Only names starting with the tool's prefix are looked at; the prefix alone, with nothing
        // after it, is reported as unknown.
        if (name.substr(0, kPrefix.size()) != kPrefix) continue;
        const auto is = [name](std::string_view known) { return known == name; };
        if (std::any_of(std::begin(kRead), std::end(kRead), is) ||
            std::any_of(also_known.begin(), also_known.end(), is)) {
            continue;
        }
        // Only the name is kept, so no value reaches the caller.
        unknown.emplace_back(name);
    }
    return unknown;
}

}  // namespace platform
