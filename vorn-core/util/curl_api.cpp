#include "vorn-core/util/curl_api.h"

#include "vorn-core/util/shared_library.h"

namespace vorn::http {

namespace {

LoadedApi<CurlApi> load() {
    LoadedApi<CurlApi> loaded;
    CurlApi& a = loaded.api;
    SharedLibrary library("libcurl.so.4", "libcurl");
    library.bind("curl_global_init", a.global_init)
        .bind("curl_easy_init", a.easy_init)
        .bind("curl_easy_cleanup", a.easy_cleanup)
        .bind("curl_easy_reset", a.easy_reset)
        .bind("curl_easy_setopt", a.easy_setopt)
        .bind("curl_easy_perform", a.easy_perform)
        .bind("curl_easy_getinfo", a.easy_getinfo)
        .bind("curl_easy_strerror", a.easy_strerror)
        .bind("curl_slist_append", a.slist_append)
        .bind("curl_slist_free_all", a.slist_free_all);
    if (!library.ok()) {
        loaded.error = library.error();
        return loaded;
    }
    if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loaded.error = "could not initialise libcurl";
        return loaded;
    }
    loaded.ok = true;
    return loaded;
}

}  // namespace

const CurlApi* curl_api(std::string& error) { return loaded_api(load_once(&load), error); }

}  // namespace vorn::http
