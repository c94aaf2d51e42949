// The environment a test or a benchmark runs in.
#pragma once

namespace testing_support {

// The variables through which libcurl would send a request to a proxy.
inline constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                  "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

// Removes them from this process, so that loopback traffic goes straight to the test's server
// whatever proxy the environment names.
void unset_proxy_variables();

}  // namespace testing_support
