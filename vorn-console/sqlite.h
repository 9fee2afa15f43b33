// Small owners of SQLite's C handles: a connection, a prepared statement and a
// transaction guard. Every failure comes back as the console's database error
// ("console database: {}", kind `source`) with the SQLite error kept as its
// source, so a caller can still ask for the SQLite result code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-core/model/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vorn::console::sqlite {

// A SQLite failure: its extended result code and its text.
class SqliteError : public ErrorSource {
public:
    SqliteError(int code, std::string text) : code_(code), text_(std::move(text)) {}
    std::string message() const override { return text_; }
    int code() const { return code_; }
    // The primary result code (SQLITE_CONSTRAINT for every constraint failure).
    int primary_code() const { return code_ & 0xff; }

private:
    int code_;
    std::string text_;
};

// "console database: {}" with the SQLite text, kind `source`, the error as source.
VornError db_error(int code, std::string text);
// Whether `error` is SQLite's "database is locked" (or a table's), which a
// later try may not meet.
bool is_busy(const VornError& error);
// The SQLite error behind `error`, or nullptr when it has none.
const SqliteError* sqlite_error_of(const VornError& error);

class Statement;

class Connection {
public:
    // Opens `path` read-write, creating it when missing; the name is a plain
    // file name (":memory:" aside), a link at it is refused, and SQLite's own
    // mutex is off (callers serialise access).
    static Result<Connection> open(const std::string& path);

    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more fixed statements that take no parameters.
    Status exec(const char* sql);
    Result<Statement> prepare(std::string_view sql);
    // The database error for the connection's last failure.
    VornError last_error() const;
    bool in_transaction() const;
    std::int64_t last_insert_rowid() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    std::int64_t changes() const;
    void busy_timeout(int milliseconds);
    sqlite3* handle() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) = delete;
    Statement(const Statement&) = delete;

    // Parameters are 1-based, as in "?1".
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::optional<std::string>& value);  // none binds NULL
    Statement& bind_null(int index);

    // Advances to the next row: true for a row, false when done. A failure
    // to bind any parameter is reported here.
    Result<bool> step();
    // Steps to completion, expecting no rows to matter.
    Status run();
    // Makes the statement ready to run again with new parameters.
    void reset();

    // Column readers; a NULL or a value of another type is a database error
    // of kind `corrupt` ("column N (name) holds a blob, expected text").
    Result<std::int64_t> int64(int column) const;
    Result<std::string> text(int column) const;
    // NULL reads as none.
    Result<std::optional<std::string>> optional_text(int column) const;
    // The column as SQLite turns any value into text (a blob's bytes, a
    // number's digits), NULL as none; for telling values apart and for
    // naming a row whose typed read failed. The value is converted in
    // place: read a column as its type before this.
    std::optional<std::string> any_text(int column) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void note_bind(int rc);
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    int bind_error_ = 0;
};

// A transaction that rolls back unless committed: every early return leaves
// the database as it was.
class Transaction {
public:
    // `begin` is the opening statement ("BEGIN" or "BEGIN IMMEDIATE").
    static Result<Transaction> begin(Connection& conn, const char* begin = "BEGIN");
    ~Transaction();
    Transaction(Transaction&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;

    Status commit();

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_;
};

}  // namespace vorn::console::sqlite
