// Libraries that only some commands use (libcurl, libcrypto, SQLite) are
// loaded by the first call that needs them: a table of the library's
// functions, filled once per process, or why it could not be.
#pragma once

#include <mutex>
#include <string>
#include <utility>

#include <dlfcn.h>

namespace vorn {

// One library opened with dlopen and kept for the life of the process, whose
// symbols are bound into function-pointer slots. The first failure is kept:
// "could not load <what>: <reason>" or "<what> has no <symbol>".
class SharedLibrary {
public:
    SharedLibrary(const char* soname, std::string what) : what_(std::move(what)) {
        handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* why = ::dlerror();
            error_ = "could not load " + what_ + ": " +
                     (why != nullptr ? std::string(why) : soname + std::string(" not found"));
        }
    }

    // Binds `name` into `slot`; does nothing once something failed.
    template <typename Function>
    SharedLibrary& bind(const char* name, Function& slot) {
        if (!ok()) return *this;
        void* symbol = ::dlsym(handle_, name);
        if (symbol == nullptr)
            error_ = what_ + " has no " + name;
        else
            slot = reinterpret_cast<Function>(symbol);
        return *this;
    }

    bool ok() const { return handle_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }

private:
    std::string what_;
    void* handle_ = nullptr;
    std::string error_;
};

// A table of functions and whether it could be filled.
template <typename Api>
struct LoadedApi {
    Api api{};
    bool ok = false;
    std::string error;
};

// Runs `load` once per process for each table type; every call returns
// what that run gave.
template <typename Api>
const LoadedApi<Api>& load_once(LoadedApi<Api> (*load)()) {
    static std::once_flag once;
    static LoadedApi<Api> loaded;
    std::call_once(once, [load] { loaded = load(); });
    return loaded;
}

// The filled table, or null with `error` set to why it could not be filled.
template <typename Api>
const Api* loaded_api(const LoadedApi<Api>& loaded, std::string& error) {
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

}  // namespace vorn
