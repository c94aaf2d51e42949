// A stand-in for libcurl, built as a library named libcurl.so.4 that the cause test is linked
// with: http_get opens libcurl by that name, and the dynamic loader hands it the library that is
// already loaded under it. Every transfer "performs" without a network and ends as the test
// last said, so that each of libcurl's result codes can be put to http_get.
#pragma once

#include <curl/curl.h>

#include <cstddef>

extern "C" {

// How the next transfers end: with `code`, reporting `status` as the response code, after handing
// `body_bytes` bytes of body to the write callback (a callback that takes fewer ends the transfer
// with CURLE_WRITE_ERROR, as libcurl does).
void kr_stand_in_curl_set_outcome(CURLcode code, long status, std::size_t body_bytes);

// How many transfers the stand-in has performed: proof that http_get reached it and not libcurl.
int kr_stand_in_curl_transfers();

// The address every transfer ends on, as CURLINFO_EFFECTIVE_URL reports it.
inline constexpr const char* kStandInEffectiveUrl = "http://stand-in.test/f/like/furank";

}
