/*
 * Fills a table of SQLite function pointers from the shared library at run time. Both accessors go
 * through load_once with the same loader, so they refer to one table. Code that may be first to
 * need SQLite calls sqlite_api and checks for null; loaded_sqlite_api skips that check.
 */
#include "vorn-console/sqlite_api.h"

#include "vorn-core/util/shared_library.h"

namespace vorn::console::sqlite {

namespace {

LoadedApi<SqliteApi> load() {
    LoadedApi<SqliteApi> loaded;
    // A reference into the result, so each bind below writes straight into the table that is
    // returned.
    SqliteApi& a = loaded.api;
    SharedLibrary library("libsqlite3.so.0", "libsqlite3");
    library.bind("sqlite3_open_v2", a.open_v2)
        .bind("sqlite3_close_v2", a.close_v2)
        .bind("sqlite3_extended_result_codes", a.extended_result_codes)
        .bind("sqlite3_exec", a.exec)
        .bind("sqlite3_prepare_v2", a.prepare_v2)
        .bind("sqlite3_finalize", a.finalize)
        .bind("sqlite3_errmsg", a.errmsg)
        .bind("sqlite3_errstr", a.errstr)
        .bind("sqlite3_extended_errcode", a.extended_errcode)
        .bind("sqlite3_get_autocommit", a.get_autocommit)
        .bind("sqlite3_last_insert_rowid", a.last_insert_rowid)
        .bind("sqlite3_changes64", a.changes64)
        .bind("sqlite3_busy_timeout", a.busy_timeout)
        .bind("sqlite3_bind_int64", a.bind_int64)
        .bind("sqlite3_bind_text64", a.bind_text64)
        .bind("sqlite3_bind_null", a.bind_null)
        .bind("sqlite3_step", a.step)
        .bind("sqlite3_reset", a.reset)
        .bind("sqlite3_clear_bindings", a.clear_bindings)
        .bind("sqlite3_column_name", a.column_name)
        .bind("sqlite3_column_type", a.column_type)
        .bind("sqlite3_column_int64", a.column_int64)
        .bind("sqlite3_column_text", a.column_text)
        .bind("sqlite3_column_bytes", a.column_bytes);
    // Read after the last bind, so the outcome is taken once the whole chain has run.
    loaded.ok = library.ok();
    loaded.error = library.error();
    return loaded;
}

}  // namespace

const SqliteApi* sqlite_api(std::string& error) { return loaded_api(load_once(&load), error); }

// Does not look at ok or error, so call it only after a successful load.
const SqliteApi& loaded_sqlite_api() { return load_once(&load).api; }

}  // namespace vorn::console::sqlite
