// For one start-up probe only: an HTTP client that is never linked to libcurl, so the probe shows
// what the tool's start-up would cost if libcurl were loaded on the first download instead of at
// exec. Every download through it fails; the probe never downloads.
#include "platform/http_get.h"

namespace platform {

HttpResult http_get(const std::string&, const HttpLimits&) {
    HttpResult result;
    result.error = "this start-up probe has no HTTP client";
    return result;
}

}  // namespace platform
