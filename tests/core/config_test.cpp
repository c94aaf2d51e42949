// The settings read from the environment: which host forms are taken, and that a refused one is
// named without its value.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include <cstdlib>
#include <string>

#include "platform/config.h"

namespace {

TEST(HostSetting, AcceptsOnlyAHostWithAnOptionalPort) {
    // Each pair is a value and whether it is accepted. Bracketed IPv6 addresses may carry a port;
    // ports must be from 1 to 65535. Paths, queries, fragments, user info, spaces, a leading dash
    // or dot, a bare IPv6 address and a name in brackets are refused.
    const std::pair<const char*, bool> cases[] = {
        {"tieba.baidu.com", true},
        {"127.0.0.1", true},
        {"127.0.0.1:8080", true},
        {"localhost:1", true},
        {"host-name_1.example:65535", true},
        {"[::1]", true},
        {"[::1]:8080", true},
        {"[2001:db8::ffff:192.0.2.1]:443", true},
        {"", false},
        {"127.0.0.1:8080/evil?x=", false},
        {"host#frag", false},
        {"host?q", false},
        {"user:pass@host", false},
        {"user@host", false},
        {"host:", false},
        {"host:0", false},
        {"host:65536", false},
        {"host:80:81", false},
        {"host:8a", false},
        {"[::1", false},
        {"[::1]x", false},
        {"[::1]:", false},
        {"[host]:80", false},
        {"::1", false},
        {"ho st", false},
        {"host\\x", false},
        {"-host", false},
        {".host", false},
        {"\xC8\xCB", false},
    };
    for (const auto& [value, accepted] : cases) EXPECT_EQ(platform::is_host_and_port(value), accepted) << value;
}

class Environment : public ::testing::Test {
protected:
    // Every variable a test may set is unset afterwards, so later tests read these settings unset.
    void TearDown() override {
        for (const char* name : {"KORVEL_RANVIK_WEB_HOST", "KORVEL_RANVIK_MAKER_HOST", "KORVEL_RANVIK_IMAGE_HOST",
                                 "KORVEL_RANVIK_USER_AGENT", "KORVEL_RANVIK_DELAY_MS"}) {
            unsetenv(name);
        }
    }
};

TEST_F(Environment, UnsetOrEmptyGivesTheDefaults) {
    // An empty host is treated like an unset one and gives the default.
    setenv("KORVEL_RANVIK_WEB_HOST", "", 1);
    const platform::Config config = platform::config_from_environment();
    EXPECT_EQ(config.web_host, platform::kDefaultWebHost);
    EXPECT_EQ(config.image_host, platform::kDefaultImageHost);
    EXPECT_EQ(config.maker_host, platform::kDefaultMakerHost);
    // The user agent has no default; unset, it stays empty.
    EXPECT_EQ(config.user_agent, "");
    setenv("KORVEL_RANVIK_USER_AGENT", "Mozilla/5.0 (X11)", 1);
    EXPECT_EQ(platform::config_from_environment().user_agent, "Mozilla/5.0 (X11)");
}

// The pace of exports: decimal digits from 0 to a day, the default when unset or empty; anything
// else is refused by name, not read as far as it goes.
TEST_F(Environment, TheExportDelayIsMillisecondsInDecimalDigits) {
    // A value missing from `delay` means config_from_environment must throw ConfigError.
    const struct {
        const char* value;
        std::optional<std::int64_t> delay;  // none: refused
    } cases[] = {
        {"", 1000},
        {"0", 0},
        {"250", 250},
        {"86400000", 86'400'000},
        {"86400001", {}},
        {"-1", {}},
        {"0x10", {}},
        {"1e3", {}},
        {" 5", {}},
        {"5 ", {}},
        {"99999999999999999999999", {}},
    };
    for (const auto& c : cases) {
        setenv("KORVEL_RANVIK_DELAY_MS", c.value, 1);
        try {
            const std::int64_t delay = platform::config_from_environment().delay_ms;
            // A value that should have been refused but came back as a number fails here, because
            // the optional is compared with none.
            EXPECT_EQ(std::optional<std::int64_t>(delay), c.delay) << c.value;
        } catch (const platform::ConfigError& error) {
            // A throw is correct only for a case expected to be refused, and the message must name
            // the variable.
            EXPECT_FALSE(c.delay.has_value()) << c.value << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find("KORVEL_RANVIK_DELAY_MS"), std::string::npos);
        }
    }
}

TEST_F(Environment, ARefusedHostNamesTheVariableButNotTheValue) {
    for (const char* variable : {"KORVEL_RANVIK_WEB_HOST", "KORVEL_RANVIK_MAKER_HOST"}) {
        // A value carrying user info must be refused.
        setenv(variable, "user:s3cret@host", 1);
        try {
            platform::config_from_environment();
            ADD_FAILURE() << variable << " was taken";
        } catch (const platform::ConfigError& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(variable), std::string::npos) << message;
            // The message leaves out the value, so the password part never appears.
            EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
        }
        // The variable is unset before the next one is tried, so each refusal comes from the
        // variable under test.
        unsetenv(variable);
    }
}

TEST_F(Environment, TheImageHostIsNotAnAddressAndIsTakenAsItIs) {
    setenv("KORVEL_RANVIK_IMAGE_HOST", "[::1]:8080", 1);
    // The image host comes back exactly as set.
    EXPECT_EQ(platform::config_from_environment().image_host, "[::1]:8080");
}

}  // namespace
