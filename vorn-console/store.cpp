#include "vorn-console/store.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vorn-console/store_state.h"
#include "vorn-core/model/paths.h"

namespace vorn::console {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDataHint = "pass --data <dir> with a folder you can write to";

// Migration N brings a version N-1 database to version N.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE projects (
    id INTEGER PRIMARY KEY,
    repository TEXT NOT NULL,
    path TEXT NOT NULL,
    name TEXT NOT NULL,
    first_report_at TEXT NOT NULL,
    last_report_at TEXT NOT NULL,
    UNIQUE (repository, path)
);
CREATE TABLE reports (
    id INTEGER PRIMARY KEY,
    project_id INTEGER NOT NULL REFERENCES projects (id),
    received_at TEXT NOT NULL,
    generated_at TEXT NOT NULL,
    commit_sha TEXT,
    branch TEXT,
    vorn_version TEXT NOT NULL,
    digest TEXT NOT NULL,
    body TEXT NOT NULL
);
CREATE INDEX reports_by_project ON reports (project_id, id);
CREATE TABLE inventory (
    project_id INTEGER NOT NULL REFERENCES projects (id),
    capability_type TEXT NOT NULL,
    capability_id TEXT NOT NULL,
    target TEXT NOT NULL,
    version TEXT,
    source TEXT,
    status TEXT NOT NULL,
    PRIMARY KEY (project_id, capability_type, capability_id, target)
);
CREATE TABLE events (
    id INTEGER PRIMARY KEY,
    project_id INTEGER NOT NULL REFERENCES projects (id),
    report_id INTEGER NOT NULL REFERENCES reports (id),
    kind TEXT NOT NULL,
    capability_type TEXT,
    capability_id TEXT,
    target TEXT,
    detail TEXT,
    commit_sha TEXT,
    occurred_at TEXT NOT NULL
);
CREATE INDEX events_by_project ON events (project_id, id);
CREATE TABLE keys (
    name TEXT PRIMARY KEY,
    sha256 TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL,
    last_used_at TEXT
);
)sql",
    "ALTER TABLE keys ADD COLUMN repository TEXT;",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// The statements that record each version; fixed texts, no value is pasted in.
constexpr const char* kSetVersion[] = {"PRAGMA user_version = 1", "PRAGMA user_version = 2"};
static_assert(std::size(kSetVersion) == kSchemaVersion);

Result<std::int64_t> read_user_version(sqlite::Connection& conn) {
    sqlite::Statement stmt = VORN_TRY(conn.prepare("PRAGMA user_version"));
    if (!VORN_TRY(stmt.step())) return fail(db_error(SQLITE_ERROR, "no user_version row"));
    return VORN_TRY(stmt.int64(0));
}

// The version found, or the error for one that this vorn cannot read.
Result<std::uint32_t> checked_version(std::int64_t version, std::string_view label) {
    if (version < 0 || version > static_cast<std::int64_t>(UINT32_MAX)) {
        return fail(db_error(SQLITE_MISMATCH, fmt::format("user_version {} is out of range", version)));
    }
    if (version > kSchemaVersion) {
        return fail(VornError::make(ErrorKind::unsupported, fmt::format("{} has schema version {}, and this vorn "
                                                                        "reads up to {}",
                                                                        label, version, kSchemaVersion))
                        .with_hint("upgrade vorn, or point --data at another folder"));
    }
    return static_cast<std::uint32_t>(version);
}

// Brings the schema to the latest version, each migration in its own
// transaction. A transaction takes the write lock before it reads the
// version again, so connections that open a new database at the same moment
// wait for each other and each migration runs once.
Status migrate(sqlite::Connection& conn, std::string_view label) {
    for (;;) {
        // The schema only ever moves forward: a current one needs no lock.
        if (VORN_TRY(checked_version(VORN_TRY(read_user_version(conn)), label)) == kSchemaVersion) return {};
        sqlite::Transaction tx = VORN_TRY(sqlite::Transaction::begin(conn, "BEGIN IMMEDIATE"));
        const std::uint32_t found = VORN_TRY(checked_version(VORN_TRY(read_user_version(conn)), label));
        if (found < kSchemaVersion) {
            VORN_TRY(conn.exec(kMigrations[found]));
            VORN_TRY(conn.exec(kSetVersion[found]));
        }
        VORN_TRY(tx.commit());
    }
}

}  // namespace

Store::Store(std::unique_ptr<State> state) : state_(std::move(state)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

fs::path default_data_dir(const fs::path& home) { return user_data(home) / "console"; }

Result<Store> Store::open(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return fail(VornError::make(ErrorKind::io, fmt::format("cannot create {}: {}", dir.string(), ec.message()))
                        .with_hint(kDataHint)
                        .with_source(std::make_shared<IoErrorSource>(ec)));
    }
    // SQLite writes the database itself (its journal keeps the file whole and
    // its locks serialise writers); vorn only decides what it opens: a
    // regular file, never through a link, created owner-only when missing.
    const fs::path path = dir / "console.sqlite";
    const auto cannot_open = [&](std::string_view why, std::shared_ptr<const ErrorSource> source) {
        return VornError::make(ErrorKind::source, fmt::format("cannot open {}: {}", path.string(), why))
            .with_hint(kDataHint)
            .with_source(std::move(source));
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return fail(cannot_open("not a regular file", nullptr));
    } else if (errno != ENOENT) {
        const std::error_code err(errno, std::generic_category());
        return fail(cannot_open(err.message(), std::make_shared<IoErrorSource>(err)));
    } else {
        // The file holds report bodies and key digests: owner only from its
        // first byte (its WAL and shared-memory files take the same mode).
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            const std::error_code err(errno, std::generic_category());
            return fail(cannot_open(err.message(), std::make_shared<IoErrorSource>(err)));
        }
        if (fd >= 0) ::close(fd);
    }

    auto conn = sqlite::Connection::open(path.string());
    if (!conn) {
        const VornError& e = conn.error();
        return fail(cannot_open(e.source ? e.source->message() : e.message, e.source));
    }
    return from_connection(std::move(*conn), path.string());
}

Result<Store> Store::open_in_memory() {
    sqlite::Connection conn = VORN_TRY(sqlite::Connection::open(":memory:"));
    return from_connection(std::move(conn), ":memory:");
}

Result<Store> Store::from_connection(sqlite::Connection conn, std::string_view label) {
    // `conn` is closed by its owner on every failure below.
    conn.busy_timeout(5000);
    VORN_TRY(conn.exec("PRAGMA foreign_keys = ON"));
    // Write-ahead logging lets readers in other processes proceed beside a
    // writer; a database that cannot switch still works.
    (void)conn.exec("PRAGMA journal_mode = WAL");

    VORN_TRY(migrate(conn, label));

    auto state = std::make_unique<State>();
    state->conn = std::move(conn);
    return Store(std::move(state));
}

}  // namespace vorn::console
