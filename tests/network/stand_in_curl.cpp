/*
 * Stands in for the libcurl calls shown, without any network. The test sets an outcome with
 * kr_stand_in_curl_set_outcome; every later transfer uses it. curl_easy_setopt keeps only the
 * write callback and its target. curl_easy_perform counts the transfer, hands that many 'x' bytes
 * to the callback, and returns the stored code. curl_easy_getinfo then reports the stored status
 * and the fixed effective URL.
 */
#include "tests/network/stand_in_curl.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

struct Outcome {
    CURLcode code = CURLE_OK;
    long status = 200;
    std::size_t body_bytes = 0;
};

// perform never resets this, so one outcome holds for every transfer until it is set again.
Outcome next;
int transfers = 0;
curl_write_callback write_body = nullptr;
void* write_target = nullptr;
int handle = 0;

}  // namespace

extern "C" {

void kr_stand_in_curl_set_outcome(CURLcode code, long status, std::size_t body_bytes) {
    next = {code, status, body_bytes};
}

int kr_stand_in_curl_transfers() { return transfers; }

CURLcode curl_global_init(long) { return CURLE_OK; }

// Clearing the callback makes a transfer that never sets CURLOPT_WRITEFUNCTION end in
// CURLE_WRITE_ERROR whenever a body is due.
CURL* curl_easy_init() {
    write_body = nullptr;
    write_target = nullptr;
    return &handle;
}

CURLcode curl_easy_setopt(CURL*, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    if (option == CURLOPT_WRITEFUNCTION) write_body = va_arg(arguments, curl_write_callback);
    if (option == CURLOPT_WRITEDATA) write_target = va_arg(arguments, void*);
    va_end(arguments);
    return CURLE_OK;
}

CURLcode curl_easy_perform(CURL*) {
    ++transfers;
    if (next.body_bytes > 0) {
        if (write_body == nullptr) return CURLE_WRITE_ERROR;
        std::string body(next.body_bytes, 'x');
        // A callback that takes fewer bytes, such as one refusing a body over its cap, makes the
        // transfer end in CURLE_WRITE_ERROR, whatever code was stored.
        if (write_body(body.data(), 1, body.size(), write_target) != body.size()) return CURLE_WRITE_ERROR;
    }
    return next.code;
}

CURLcode curl_easy_getinfo(CURL*, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    if (info == CURLINFO_RESPONSE_CODE) *va_arg(arguments, long*) = next.status;
    if (info == CURLINFO_EFFECTIVE_URL) *va_arg(arguments, const char**) = kStandInEffectiveUrl;
    va_end(arguments);
    return CURLE_OK;
}

void curl_easy_cleanup(CURL*) {}

const char* curl_easy_strerror(CURLcode code) {
    // The buffer is static, so each call overwrites the text returned by the previous one.
    static char text[64];
    std::snprintf(text, sizeof text, "libcurl's own text for code %d", static_cast<int>(code));
    return text;
}

}  // extern "C"
