/*
 * Maps the libcurl results a user can act on to short causes, and falls back to libcurl's own text
 * for all others.
 */
#include "platform/http_failure.h"

namespace platform {

std::string failure_cause(CURLcode code, long status, bool body_too_large, std::string_view curl_text) {
    switch (code) {
    case CURLE_COULDNT_CONNECT: return "connection refused";
    case CURLE_OPERATION_TIMEDOUT: return "timed out";
    case CURLE_COULDNT_RESOLVE_HOST: return "host not found";
    case CURLE_COULDNT_RESOLVE_PROXY: return "proxy not found";
    case CURLE_TOO_MANY_REDIRECTS: return "too many redirects";
    case CURLE_FILESIZE_EXCEEDED: return "too large";
    case CURLE_UNSUPPORTED_PROTOCOL: return "unsupported protocol";
    case CURLE_ABORTED_BY_CALLBACK: return "cancelled";
    case CURLE_GOT_NOTHING: return "empty reply";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return "connection broken";
    case CURLE_PARTIAL_FILE: return "incomplete page";
    // Only this case reads status: for example, 404 gives "HTTP 404".
    case CURLE_HTTP_RETURNED_ERROR: return "HTTP " + std::to_string(status);
    case CURLE_WRITE_ERROR:
        // A write error counts as too large only when our callback refused the body; otherwise
        // libcurl's text is used.
        if (body_too_large) return "too large";
        break;
    default: break;
    }
    return std::string(curl_text);
}

}  // namespace platform
