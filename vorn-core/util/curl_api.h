// libcurl, loaded when the first HTTP request is made. Most commands make no
// request; linking libcurl directly would make every run of vorn map it and
// the thirty-odd libraries behind it (TLS, Kerberos, LDAP...), tripling the
// start-up time of a command such as `vorn --version`.
#pragma once

#include <optional>
#include <string>

#include <curl/curl.h>

#include "vorn-core/model/error.h"
#include "vorn-core/util/shared_library.h"

namespace vorn::http {

// The libcurl functions vorn calls: (field, libcurl's name).
#define VORN_CURL_FUNCTIONS(X)                   \
    X(version_info, curl_version_info)           \
    X(global_init, curl_global_init)             \
    X(easy_init, curl_easy_init)                 \
    X(easy_cleanup, curl_easy_cleanup)           \
    X(easy_reset, curl_easy_reset)               \
    X(easy_setopt, curl_easy_setopt)             \
    X(easy_perform, curl_easy_perform)           \
    X(easy_getinfo, curl_easy_getinfo)           \
    X(easy_strerror, curl_easy_strerror)         \
    X(easy_option_by_id, curl_easy_option_by_id) \
    X(slist_append, curl_slist_append)           \
    X(slist_free_all, curl_slist_free_all)

struct CurlApi {
    VORN_CURL_FUNCTIONS(VORN_LIBRARY_FIELD)
};

// The oldest libcurl whose options vorn sets (CURLOPT_PROTOCOLS_STR).
inline constexpr unsigned kOldestCurl = 0x075500;  // 7.85.0

// Why a libcurl that reports `version_num` (0xXXYYZZ) cannot be used, or
// nothing when it can.
std::optional<std::string> curl_version_problem(unsigned version_num);

// The loaded library, its version checked and `curl_global_init` done (once
// per process), or "could not load libcurl: …".
Result<const CurlApi*> curl_api();

// The options of one transfer, set in turn; the first that libcurl refuses
// is kept, and later ones are not set.
class EasyOptions {
public:
    EasyOptions(const CurlApi& api, CURL* handle) : api_(api), handle_(handle) {}

    template <typename Value>
    EasyOptions& set(CURLoption option, Value value) {
        if (refused_ == CURLE_OK) {
            refused_ = api_.easy_setopt(handle_, option, value);
            option_ = option;
        }
        return *this;
    }

    // Whether every option was taken; else "libcurl refused option <NAME>: <why>".
    Status status() const;

private:
    const CurlApi& api_;
    CURL* handle_;
    CURLcode refused_ = CURLE_OK;
    CURLoption option_{};
};

}  // namespace vorn::http
