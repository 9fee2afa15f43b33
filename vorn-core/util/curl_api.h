// libcurl, loaded when the first HTTP request is made. Most commands make no
// request; linking libcurl directly would make every run of vorn map it and
// the thirty-odd libraries behind it (TLS, Kerberos, LDAP...), tripling the
// start-up time of a command such as `vorn --version`.
#pragma once

#include <string>

#include <curl/curl.h>

namespace vorn::http {

// The libcurl functions vorn calls.
struct CurlApi {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL* handle);
    void (*easy_reset)(CURL* handle);
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// The loaded library with `curl_global_init` done (once per process), or
// null with `error` set to why it could not be loaded or initialised.
const CurlApi* curl_api(std::string& error);

}  // namespace vorn::http
