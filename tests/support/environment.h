// The environment a test or a benchmark runs in.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

// The variables through which libcurl would send a request to a proxy.
inline constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                  "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

// Removes them from this process, so that loopback traffic goes straight to the test's server
// whatever proxy the environment names.
void unset_proxy_variables();

// One variable of this process set to `value` (std::nullopt: removed) for as long as this lives;
// what was there before is put back afterwards, so that a case leaves the next one the environment
// it found.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::optional<std::string>& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace testing_support
