// Libraries that only some commands use (libcurl, libgit2, and libcrypto for
// the console's keys) are loaded by the first call that needs them, through
// one mechanism:
//
// - each library's functions are listed once, as (field, symbol) pairs of an
//   X-macro list, and that one list makes both the fields of the library's
//   table (VORN_LIBRARY_FIELD, typed by decltype from the library's own
//   header, so a signature cannot drift from it) and their binding
//   (VORN_LIBRARY_BIND): a field cannot exist without its binding;
// - the loader opens the library, binds the whole list, checks the version
//   the library reports, and keeps the table, or the error saying why it
//   could not be made, for the life of the process (`load_once`).
//
// Every failure is an error value: "could not load <library>: <why>".
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "vorn-core/model/error.h"

// One field of a library's table: a pointer typed as the header declares `symbol`.
#define VORN_LIBRARY_FIELD(field, symbol) decltype(&::symbol) field = nullptr;
// Binds that field of `api` from `library` (both names in the caller's scope).
#define VORN_LIBRARY_BIND(field, symbol) library.bind(#symbol, api.field);

namespace vorn {

// One library opened with dlopen and kept open for the life of the process.
class SharedLibrary {
public:
    // Opens `soname`; `what` names the library in errors ("libcurl").
    static Result<SharedLibrary> open(const char* soname, std::string_view what);

    // Binds symbol `name` into `slot`; a missing symbol is kept as the error
    // that `bound` returns (the first one only).
    template <typename Function>
    void bind(const char* name, Function& slot) {
        void* symbol = find(name);
        if (symbol != nullptr) slot = reinterpret_cast<Function>(symbol);
    }

    // Whether every `bind` found its symbol; else "<what> has no <symbol>".
    Status bound() const;

    // "could not load <what>: <why>", for a check the caller makes (the version).
    VornError failure(std::string_view why) const;

private:
    SharedLibrary(void* handle, std::string_view what) : handle_(handle), what_(what) {}
    void* find(const char* name);

    void* handle_ = nullptr;
    std::string what_;
    std::string missing_;  // the first symbol not found
};

// Runs `load` once per process for each table type; every call returns the
// table that run made, or its error.
template <typename Api>
Result<const Api*> load_once(Result<Api> (*load)()) {
    static std::once_flag once;
    static Result<Api> loaded = fail(VornError::make(ErrorKind::internal, "library not loaded"));
    std::call_once(once, [load] { loaded = load(); });
    if (!loaded) return fail(loaded.error());
    return &*loaded;
}

}  // namespace vorn
