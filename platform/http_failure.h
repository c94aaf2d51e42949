// Why a transfer failed, in the words the window, the command line and the export show: one cause
// per libcurl result the user can act on, libcurl's own text for the rest.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace platform {

// The cause of a transfer that ended with `code`. `status` is the response code libcurl reports
// (read only for an HTTP error), `body_too_large` says whether our write callback refused the
// body for going over the cap (libcurl then reports a write error), and `curl_text` is libcurl's
// own text for `code`.
std::string failure_cause(CURLcode code, long status, bool body_too_large, std::string_view curl_text);

}  // namespace platform
