// SQLite, loaded when the console first opens a database. Only the console
// commands use it; linking it directly would make every run of vorn map and
// relocate it before main.
#pragma once

#include <string>

#include <sqlite3.h>

namespace vorn::console::sqlite {

// The SQLite functions the console calls.
struct SqliteApi {
    int (*open_v2)(const char* filename, sqlite3** db, int flags, const char* vfs);
    int (*close_v2)(sqlite3* db);
    int (*extended_result_codes)(sqlite3* db, int onoff);
    int (*exec)(sqlite3* db, const char* sql, int (*callback)(void*, int, char**, char**), void* arg, char** errmsg);
    int (*prepare_v2)(sqlite3* db, const char* sql, int bytes, sqlite3_stmt** stmt, const char** tail);
    int (*finalize)(sqlite3_stmt* stmt);
    const char* (*errmsg)(sqlite3* db);
    const char* (*errstr)(int code);
    int (*extended_errcode)(sqlite3* db);
    int (*get_autocommit)(sqlite3* db);
    sqlite3_int64 (*last_insert_rowid)(sqlite3* db);
    sqlite3_int64 (*changes64)(sqlite3* db);
    int (*busy_timeout)(sqlite3* db, int milliseconds);
    int (*bind_int64)(sqlite3_stmt* stmt, int index, sqlite3_int64 value);
    int (*bind_text64)(sqlite3_stmt* stmt, int index, const char* text, sqlite3_uint64 bytes, void (*destructor)(void*),
                       unsigned char encoding);
    int (*bind_null)(sqlite3_stmt* stmt, int index);
    int (*step)(sqlite3_stmt* stmt);
    int (*reset)(sqlite3_stmt* stmt);
    int (*clear_bindings)(sqlite3_stmt* stmt);
    const char* (*column_name)(sqlite3_stmt* stmt, int column);
    int (*column_type)(sqlite3_stmt* stmt, int column);
    sqlite3_int64 (*column_int64)(sqlite3_stmt* stmt, int column);
    const unsigned char* (*column_text)(sqlite3_stmt* stmt, int column);
    int (*column_bytes)(sqlite3_stmt* stmt, int column);
};

// The loaded library (once per process), or null with `error` set to why it
// could not be loaded.
const SqliteApi* sqlite_api(std::string& error);

// The loaded library; only for code that holds an open connection, which
// proves it was loaded.
const SqliteApi& loaded_sqlite_api();

}  // namespace vorn::console::sqlite
