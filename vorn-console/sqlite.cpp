/*
 * Wraps SQLite's C handles in owning C++ objects and turns failing result codes into VornError
 * values. Control runs from Connection::open through prepare to a Statement, which is bound,
 * stepped and read column by column, then reset before it is bound again. A failed bind does not
 * surface where it happens: the statement keeps its code and step returns it. A Transaction holds
 * a pointer to its Connection, so that object must stay in place and outlive the guard.
 */
#include "vorn-console/sqlite.h"

#include <memory>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

namespace vorn::console::sqlite {

namespace {

// Prefers the connection's message, which can say more than the generic text for a code. That
// message may belong to a later call, so its low byte must match rc: if a bind failed with
// SQLITE_RANGE (25) and the connection now reports 0, the text for 25 is used.
VornError error_of(sqlite3* db, int rc) {
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    // A failure that left no message on the connection keeps the code's own text.
    if (db != nullptr && (code & 0xff) != (rc & 0xff)) {
        code = rc;
        text = sqlite3_errstr(rc);
    }
    return db_error(code, text != nullptr ? text : "unknown error");
}

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "an integer";
        case SQLITE_FLOAT:
            return "a real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_BLOB:
            return "a blob";
        default:
            return "null";
    }
}

}  // namespace

VornError db_error(int code, std::string text) {
    // Formatted before text is moved into the SqliteError below; the other order would print a
    // moved-from string.
    std::string message = fmt::format("console database: {}", text);
    return VornError::make(ErrorKind::source, std::move(message))
        .with_source(std::make_shared<SqliteError>(code, std::move(text)));
}

const SqliteError* sqlite_error_of(const VornError& error) {
    // Gives nullptr both for an error with no source and for one whose source is another type.
    return dynamic_cast<const SqliteError*>(error.source.get());
}

bool is_busy(const VornError& error) {
    const SqliteError* e = sqlite_error_of(error);
    // Comparing the low byte also catches extended codes: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    return e != nullptr && (e->primary_code() == SQLITE_BUSY || e->primary_code() == SQLITE_LOCKED);
}

Result<Connection> Connection::open(const std::string& path) {
    sqlite3* db = nullptr;
    // A path is always a file name, never a "file:" URI with options, and a
    // link at it is refused.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    Connection conn(db);  // closes the handle on failure too
    // The message is read while conn still holds the handle open; conn closes it only on return.
    if (rc != SQLITE_OK) return fail(error_of(db, rc));
    sqlite3_extended_result_codes(db, 1);
    return conn;
}

Connection::~Connection() {
    // sqlite3_close_v2 puts off the real close while statements remain unfinalized, so a Statement
    // may be destroyed after its Connection.
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Status Connection::exec(const char* sql) {
    // Stops at the first failing statement; earlier ones keep their effect unless an enclosing
    // transaction is rolled back.
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(error_of(db_, rc));
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed because a string_view need not end in a null byte. Only the first
    // statement in sql is compiled.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(error_of(db_, rc));
    }
    return Statement(db_, stmt);
}

// Passing the connection's own code as rc keeps the mismatch fallback in error_of from applying.
VornError Connection::last_error() const { return error_of(db_, sqlite3_extended_errcode(db_)); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

void Connection::busy_timeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), bind_error_(other.bind_error_) {}

void Statement::note_bind(int rc) {
    // The first failure wins, so chained binds report the original cause.
    if (rc != SQLITE_OK && bind_error_ == 0) bind_error_ = rc;
}

Statement& Statement::bind(int index, std::int64_t value) {
    note_bind(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before
    // step.
    note_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
    if (!value) return bind_null(index);
    return bind(index, std::string_view(*value));
}

Statement& Statement::bind_null(int index) {
    note_bind(sqlite3_bind_null(stmt_, index));
    return *this;
}

Result<bool> Statement::step() {
    if (bind_error_ != 0) return fail(error_of(db_, bind_error_));
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(error_of(db_, rc));
}

Status Statement::run() {
    while (VORN_TRY(step())) {
    }
    return {};
}

void Statement::reset() {
    // The result is ignored because it only repeats a failure that step already returned.
    // Resetting keeps the bound values, hence the separate clearing, after which unbound
    // parameters read as NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_error_ = 0;
}

namespace {

VornError column_error(sqlite3_stmt* stmt, int column, int type, const char* expected) {
    const char* name = sqlite3_column_name(stmt, column);
    // What vorn stored is always of the expected type: another one was put
    // there by someone else, and the row cannot be read.
    VornError error = db_error(SQLITE_MISMATCH, fmt::format("column {} ({}) holds {}, expected {}", column,
                                                            name != nullptr ? name : "?", type_name(type), expected));
    // Replaces the kind set by db_error but keeps the SqliteError source, so sqlite_error_of still
    // finds SQLITE_MISMATCH.
    error.kind = ErrorKind::corrupt;
    return error;
}

}  // namespace

Result<std::int64_t> Statement::int64(int column) const {
    // The type is read before the value, since SQLite would otherwise convert silently, for
    // example text "abc" to 0.
    int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_INTEGER) return fail(column_error(stmt_, column, type, "an integer"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::string> Statement::text(int column) const {
    int type = sqlite3_column_type(stmt_, column);
    if (type != SQLITE_TEXT) return fail(column_error(stmt_, column, type, "text"));
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    // Asked for after sqlite3_column_text, so it counts the bytes of the UTF-8 form; the explicit
    // size also keeps embedded null bytes.
    int size = sqlite3_column_bytes(stmt_, column);
    if (data == nullptr) return fail(error_of(db_, SQLITE_NOMEM));
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
    return std::optional<std::string>(VORN_TRY(text(column)));
}

std::optional<std::string> Statement::any_text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    if (data == nullptr) return std::string();
    return std::string(reinterpret_cast<const char*>(data),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<Transaction> Transaction::begin(Connection& conn, const char* begin) {
    // A failure returns before a guard exists. A BEGIN inside an open transaction fails this way
    // without rolling back the outer one.
    VORN_TRY(conn.exec(begin));
    return Transaction(conn);
}

Transaction::~Transaction() {
    // Rolled back only while a transaction is open; a failing rollback has
    // nothing left to undo that the caller could act on.
    if (conn_ != nullptr && conn_->in_transaction())
        sqlite3_exec(conn_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

Status Transaction::commit() {
    // Detaches the guard first, so the destructor does nothing afterwards. Call commit at most
    // once, since a second call would find a null pointer.
    Connection* conn = std::exchange(conn_, nullptr);
    Status done = conn->exec("COMMIT");
    // A failed COMMIT may leave the transaction open: undo it.
    if (!done && conn->in_transaction()) sqlite3_exec(conn->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    // Holds the error from COMMIT, captured before the rollback could overwrite the connection's
    // message.
    return done;
}

}  // namespace vorn::console::sqlite
