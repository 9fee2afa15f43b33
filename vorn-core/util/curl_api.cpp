#include "vorn-core/util/curl_api.h"

#include <mutex>

#include <dlfcn.h>

namespace vorn::http {

namespace {

template <typename Function>
bool bind(void* library, const char* name, Function& slot, std::string& error) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        error = std::string("libcurl has no ") + name;
        return false;
    }
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

struct Loaded {
    CurlApi api{};
    bool ok = false;
    std::string error;
};

Loaded load() {
    Loaded loaded;
    // The library stays loaded for the life of the process.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        loaded.error = std::string("could not load libcurl: ") + (why != nullptr ? why : "libcurl.so.4 not found");
        return loaded;
    }
    CurlApi& a = loaded.api;
    std::string& e = loaded.error;
    const bool bound =
        bind(library, "curl_global_init", a.global_init, e) && bind(library, "curl_easy_init", a.easy_init, e) &&
        bind(library, "curl_easy_cleanup", a.easy_cleanup, e) && bind(library, "curl_easy_reset", a.easy_reset, e) &&
        bind(library, "curl_easy_setopt", a.easy_setopt, e) && bind(library, "curl_easy_perform", a.easy_perform, e) &&
        bind(library, "curl_easy_getinfo", a.easy_getinfo, e) &&
        bind(library, "curl_easy_strerror", a.easy_strerror, e) &&
        bind(library, "curl_slist_append", a.slist_append, e) &&
        bind(library, "curl_slist_free_all", a.slist_free_all, e);
    if (!bound) return loaded;
    if (a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loaded.error = "could not initialise libcurl";
        return loaded;
    }
    loaded.ok = true;
    return loaded;
}

}  // namespace

const CurlApi* curl_api(std::string& error) {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace vorn::http
