/*
 * Fills a table of libcurl functions at run time, and turns a refused transfer option into an
 * error that names it. A failed step of the loading ends it with an error that says why.
 */
#include "vorn-core/util/curl_api.h"

#include <fmt/format.h>

namespace vorn::http {

namespace {

std::string version_text(unsigned number) {
    // One byte for each part: 0x075500 splits into 7, 0x55 and 0, which reads "7.85.0".
    return fmt::format("{}.{}.{}", (number >> 16) & 0xff, (number >> 8) & 0xff, number & 0xff);
}

Result<CurlApi> load() {
    SharedLibrary library = VORN_TRY(SharedLibrary::open("libcurl.so.4", "libcurl"));
    CurlApi api;
    VORN_CURL_FUNCTIONS(VORN_LIBRARY_BIND)
    VORN_TRY(library.bound());
    const curl_version_info_data* info = api.version_info(CURLVERSION_NOW);
    // The version is judged before global_init, so a library too old for vorn is not initialised.
    if (info == nullptr) return fail(library.failure("it reports no version"));
    if (auto problem = curl_version_problem(info->version_num)) return fail(library.failure(*problem));
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail(library.failure("it could not be initialised"));
    return api;
}

}  // namespace

std::optional<std::string> curl_version_problem(unsigned version_num) {
    // The major version is in the highest byte, so comparing whole numbers orders versions.
    if (version_num >= kOldestCurl) return std::nullopt;
    return fmt::format("version {} is older than {}, the oldest vorn uses", version_text(version_num),
                       version_text(kOldestCurl));
}

Result<const CurlApi*> curl_api() { return load_once(&load); }

Status EasyOptions::status() const {
    if (refused_ == CURLE_OK) return {};
    // libcurl returns null for an option it does not know; the message then gives the number.
    const curl_easyoption* known = api_.easy_option_by_id(option_);
    const std::string name = known != nullptr && known->name != nullptr
                                 ? std::string(known->name)
                                 : fmt::format("number {}", static_cast<int>(option_));
    return fail(VornError::make(ErrorKind::io,
                                fmt::format("libcurl refused option {}: {}", name, api_.easy_strerror(refused_))));
}

}  // namespace vorn::http
