#include "vorn-console/sqlite_api.h"

#include <mutex>

#include <dlfcn.h>

namespace vorn::console::sqlite {

namespace {

struct Loaded {
    SqliteApi api{};
    bool ok = false;
    std::string error;
};

template <typename Function>
bool bind(void* library, const char* name, Function& slot, std::string& error) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) {
        error = std::string("libsqlite3 has no ") + name;
        return false;
    }
    slot = reinterpret_cast<Function>(symbol);
    return true;
}

Loaded load() {
    Loaded loaded;
    // The library stays loaded for the life of the process.
    void* library = ::dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        loaded.error =
            std::string("could not load libsqlite3: ") + (why != nullptr ? why : "libsqlite3.so.0 not found");
        return loaded;
    }
    SqliteApi& a = loaded.api;
    std::string& e = loaded.error;
    loaded.ok = bind(library, "sqlite3_open_v2", a.open_v2, e) && bind(library, "sqlite3_close_v2", a.close_v2, e) &&
                bind(library, "sqlite3_extended_result_codes", a.extended_result_codes, e) &&
                bind(library, "sqlite3_exec", a.exec, e) && bind(library, "sqlite3_prepare_v2", a.prepare_v2, e) &&
                bind(library, "sqlite3_finalize", a.finalize, e) && bind(library, "sqlite3_errmsg", a.errmsg, e) &&
                bind(library, "sqlite3_errstr", a.errstr, e) &&
                bind(library, "sqlite3_extended_errcode", a.extended_errcode, e) &&
                bind(library, "sqlite3_get_autocommit", a.get_autocommit, e) &&
                bind(library, "sqlite3_last_insert_rowid", a.last_insert_rowid, e) &&
                bind(library, "sqlite3_changes64", a.changes64, e) &&
                bind(library, "sqlite3_busy_timeout", a.busy_timeout, e) &&
                bind(library, "sqlite3_bind_int64", a.bind_int64, e) &&
                bind(library, "sqlite3_bind_text64", a.bind_text64, e) &&
                bind(library, "sqlite3_bind_null", a.bind_null, e) && bind(library, "sqlite3_step", a.step, e) &&
                bind(library, "sqlite3_reset", a.reset, e) &&
                bind(library, "sqlite3_clear_bindings", a.clear_bindings, e) &&
                bind(library, "sqlite3_column_name", a.column_name, e) &&
                bind(library, "sqlite3_column_type", a.column_type, e) &&
                bind(library, "sqlite3_column_int64", a.column_int64, e) &&
                bind(library, "sqlite3_column_text", a.column_text, e) &&
                bind(library, "sqlite3_column_bytes", a.column_bytes, e);
    return loaded;
}

const Loaded& loaded_once() {
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    return loaded;
}

}  // namespace

const SqliteApi* sqlite_api(std::string& error) {
    const Loaded& loaded = loaded_once();
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.api;
}

const SqliteApi& loaded_sqlite_api() { return loaded_once().api; }

}  // namespace vorn::console::sqlite
