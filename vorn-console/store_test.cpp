/*
 * Opens stores on scratch folders and checks what is left on disk: file modes, schema version,
 * tables and rows. Where a case needs an older, newer or conflicting database, it builds the file
 * with the sqlite3 shell before calling Store::open. Results are mostly read back through that
 * shell, so the check does not depend on the code it checks. Refusals are checked both for their
 * error and for what they leave untouched. The last cases cover contention, first with another
 * process and then between threads on one store.
 */
#include "vorn-console/store.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"
#include "vorn-console/store_test_support.h"
#include "vorn-core/util/process.h"

namespace vorn::console {
namespace {

namespace fs = std::filesystem;
using test::sample_body;
using test::sqlite3_shell;

// The version-1 schema as an earlier release wrote it.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE projects (id INTEGER PRIMARY KEY, repository TEXT NOT NULL, path TEXT NOT NULL, name TEXT NOT NULL,
    first_report_at TEXT NOT NULL, last_report_at TEXT NOT NULL, UNIQUE (repository, path));
CREATE TABLE reports (id INTEGER PRIMARY KEY, project_id INTEGER NOT NULL REFERENCES projects (id),
    received_at TEXT NOT NULL, generated_at TEXT NOT NULL, commit_sha TEXT, branch TEXT,
    vorn_version TEXT NOT NULL, digest TEXT NOT NULL, body TEXT NOT NULL);
CREATE INDEX reports_by_project ON reports (project_id, id);
CREATE TABLE inventory (project_id INTEGER NOT NULL REFERENCES projects (id), capability_type TEXT NOT NULL,
    capability_id TEXT NOT NULL, target TEXT NOT NULL, version TEXT, source TEXT, status TEXT NOT NULL,
    PRIMARY KEY (project_id, capability_type, capability_id, target));
CREATE TABLE events (id INTEGER PRIMARY KEY, project_id INTEGER NOT NULL REFERENCES projects (id),
    report_id INTEGER NOT NULL REFERENCES reports (id), kind TEXT NOT NULL, capability_type TEXT,
    capability_id TEXT, target TEXT, detail TEXT, commit_sha TEXT, occurred_at TEXT NOT NULL);
CREATE INDEX events_by_project ON events (project_id, id);
)sql";

// The mask drops the file-type bits that stat puts in st_mode, so a regular file compares as plain
// 0600. When stat fails the test is marked failed and the zeroed struct yields mode 0.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// One "type name" line per table or index, sorted by name. SQLite's own objects, such as the
// automatic indexes behind UNIQUE constraints, are filtered out, so the expected text lists just
// what the schema declares.
std::string schema_objects(const fs::path& db) {
    return sqlite3_shell(db,
                         "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name;");
}

TEST(StoreOpen, CreatesNestedFolderAndPrivateFileAtLatestVersion) {
    vorn::test::TempDir tmp;
    fs::path dir = tmp / "a/b/c";
    // The store has to stay open through the checks below: SQLite deletes the -wal file when the
    // last connection closes, and its mode could then not be read.
    auto store = Store::open(dir);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    fs::path db = dir / "console.sqlite";
    EXPECT_EQ(mode_of(db), 0600u);
    // The write-ahead log holds the same data and follows the file's mode.
    EXPECT_EQ(mode_of(dir / "console.sqlite-wal"), 0600u);
    EXPECT_EQ(sqlite3_shell(db, "PRAGMA user_version;"), "2\n");
    EXPECT_EQ(schema_objects(db),
              "table events\nindex events_by_project\ntable inventory\ntable keys\ntable projects\n"
              "table reports\nindex reports_by_project\n");
    // cid is the column position. The repository column comes last, which is where a column added
    // to the version-1 table lands.
    EXPECT_EQ(sqlite3_shell(db, "SELECT name FROM pragma_table_info('keys') ORDER BY cid;"),
              "name\nsha256\ncreated_at\nlast_used_at\nrepository\n");
    // WAL mode is recorded in the database file, so a separate shell process sees it as well.
    EXPECT_EQ(sqlite3_shell(db, "PRAGMA journal_mode;"), "wal\n");
}

// The first open is a temporary that is closed before the chmod. Since a new file gets 0600,
// finding 0644 after the second open shows that the mode is set at creation and not again on an
// existing file.
TEST(StoreOpen, ExistingFileKeepsItsMode) {
    vorn::test::TempDir tmp;
    { ASSERT_TRUE(Store::open(tmp.path()).has_value()); }
    fs::path db = tmp / "console.sqlite";
    ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
    ASSERT_TRUE(Store::open(tmp.path()).has_value());
    EXPECT_EQ(mode_of(db), 0644u);
}

TEST(StoreOpen, VersionOneGainsKeyRepositoryAndKeepsRows) {
    vorn::test::TempDir tmp;
    fs::path db = tmp / "console.sqlite";
    // kVersion1 has no keys table, so each test that uses it appends the one it needs, here
    // without a repository column. The closing user_version = 1 makes the open start from version
    // 1; left at 0, the first migration would run into tables that already exist.
    sqlite3_shell(db, std::string(kVersion1) +
                          "CREATE TABLE keys (name TEXT PRIMARY KEY, sha256 TEXT NOT NULL UNIQUE, "
                          "created_at TEXT NOT NULL, last_used_at TEXT);"
                          "INSERT INTO keys VALUES ('ci', 'abc', '2026-01-01T00:00:00Z', NULL);"
                          "PRAGMA user_version = 1;");
    auto store = Store::open(tmp.path());
    ASSERT_TRUE(store.has_value()) << store.error().message;
    EXPECT_EQ(sqlite3_shell(db, "PRAGMA user_version;"), "2\n");
    // The first NULL is last_used_at as inserted, the second is the repository column that the
    // migration added to the old row.
    EXPECT_EQ(sqlite3_shell(db, "SELECT * FROM keys;"), "ci|abc|2026-01-01T00:00:00Z|NULL|NULL\n");
    auto keys = store->keys();
    ASSERT_TRUE(keys.has_value());
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ((*keys)[0].name, "ci");
}

TEST(StoreOpen, NewerSchemaIsRefusedAndKeepsRowsAndVersion) {
    vorn::test::TempDir tmp;
    fs::path db = tmp / "console.sqlite";
    // Version 3 is one above the highest version supported, the smallest value that must be
    // refused.
    sqlite3_shell(db, "CREATE TABLE future (x TEXT); INSERT INTO future VALUES ('kept'); PRAGMA user_version = 3;");
    auto store = Store::open(tmp.path());
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind, ErrorKind::unsupported);
    EXPECT_EQ(store.error().message, db.string() + " has schema version 3, and this vorn reads up to 2");
    EXPECT_EQ(store.error().hint, "upgrade vorn, or point --data at another folder");
    EXPECT_EQ(sqlite3_shell(db, "PRAGMA user_version;"), "3\n");
    EXPECT_EQ(sqlite3_shell(db, "SELECT x FROM future;"), "kept\n");
    // The one object is the table future: the refusal came before any migration could create a
    // table.
    EXPECT_EQ(sqlite3_shell(db, "SELECT count(*) FROM sqlite_master;"), "1\n");
    // Opening switches the journal to WAL before the version is read, as the
    // steps order it: the file's two journal-mode header bytes change.
    EXPECT_EQ(sqlite3_shell(db, "PRAGMA journal_mode;"), "wal\n");
}

TEST(StoreOpen, FailedSecondMigrationLeavesVersionOne) {
    vorn::test::TempDir tmp;
    fs::path db = tmp / "console.sqlite";
    // A keys table that already has the column makes migration 2 fail.
    sqlite3_shell(db, std::string(kVersion1) +
                          "CREATE TABLE keys (name TEXT PRIMARY KEY, sha256 TEXT NOT NULL UNIQUE, "
                          "created_at TEXT NOT NULL, last_used_at TEXT, repository TEXT);"
                          "PRAGMA user_version = 1;");
    auto store = Store::open(tmp.path());
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind, ErrorKind::source);
    // The prefix comes from the store and the rest is SQLite's own text for adding a column that
    // exists.
    EXPECT_EQ(store.error().message, "console database: duplicate column name: repository");
    EXPECT_FALSE(store.error().hint.has_value());
    // The version must not move when its migration fails. If it read 2 here, the next open would
    // take the file as up to date and never retry.
    EXPECT_EQ(sqlite3_shell(db, "PRAGMA user_version;"), "1\n");
    EXPECT_EQ(schema_objects(db),
              "table events\nindex events_by_project\ntable inventory\ntable keys\ntable projects\n"
              "table reports\nindex reports_by_project\n");
}

TEST(StoreOpen, FailedFirstMigrationLeavesNothing) {
    vorn::test::TempDir tmp;
    fs::path db = tmp / "console.sqlite";
    // A table in the way of migration 1: none of its tables may stay.
    sqlite3_shell(db, "CREATE TABLE keys (x TEXT);");
    auto store = Store::open(tmp.path());
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message, "console database: table keys already exists");
    EXPECT_EQ(sqlite3_shell(db, "PRAGMA user_version;"), "0\n");
    // Tables that migration 1 made before reaching the clash must be rolled back with it. A
    // leftover one would make a later attempt fail even after the blocking table was removed.
    EXPECT_EQ(schema_objects(db), "table keys\n");
}

TEST(StoreOpen, FolderThatCannotBeCreated) {
    vorn::test::TempDir tmp;
    // A regular file stands where a parent folder is needed, so creation fails whatever the user's
    // permissions, even for root.
    tmp.write("file", "x");
    auto store = Store::open(tmp / "file/sub");
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind, ErrorKind::io);
    // Just the start is compared, as the reason after the colon is the system's wording.
    EXPECT_TRUE(store.error().message.starts_with("cannot create " + (tmp / "file/sub").string() + ": "))
        << store.error().message;
    EXPECT_EQ(store.error().hint, "pass --data <dir> with a folder you can write to");
}

TEST(StoreOpen, DatabaseThatCannotBeOpened) {
    vorn::test::TempDir tmp;
    // A folder with the database's name lets the data folder itself pass, so the failure arises at
    // the database file and is reported as source, not io.
    fs::create_directories(tmp / "console.sqlite");
    auto store = Store::open(tmp.path());
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().kind, ErrorKind::source);
    EXPECT_TRUE(store.error().message.starts_with("cannot open " + (tmp / "console.sqlite").string() + ": "))
        << store.error().message;
    EXPECT_EQ(store.error().hint, "pass --data <dir> with a folder you can write to");
}

// What lies at console.sqlite is opened only when it is a regular file: a
// link is never followed (its target stays as it was) and a pipe never
// blocks the open.
TEST(StoreOpen, LinksAndSpecialFilesAreRefused) {
    vorn::test::TempDir tmp;
    tmp.write("elsewhere/target", "outside\n");
    fs::create_directories(tmp / "link");
    fs::create_symlink(tmp / "elsewhere/target", tmp / "link/console.sqlite");
    fs::create_directories(tmp / "dangling");
    // The link's target does not exist. An open that followed the link and created missing files
    // would make one outside the data folder, which the final check rules out.
    fs::create_symlink(tmp / "elsewhere/absent", tmp / "dangling/console.sqlite");
    fs::create_directories(tmp / "pipe");
    ASSERT_EQ(::mkfifo((tmp / "pipe/console.sqlite").c_str(), 0600), 0);
    for (const char* dir : {"link", "dangling", "pipe"}) {
        auto store = Store::open(tmp / dir);
        ASSERT_FALSE(store.has_value()) << dir;
        EXPECT_EQ(store.error().kind, ErrorKind::source) << dir;
        EXPECT_EQ(store.error().message,
                  "cannot open " + (tmp / dir / "console.sqlite").string() + ": not a regular file");
        EXPECT_EQ(store.error().hint, "pass --data <dir> with a folder you can write to");
    }
    EXPECT_EQ(tmp.read("elsewhere/target"), "outside\n");
    EXPECT_FALSE(fs::exists(tmp / "elsewhere/absent"));
}

// Both stores are open before the first write, so a database shared between them would show the
// key and the project in b.
TEST(StoreOpen, InMemoryStoresShareNothing) {
    auto a = Store::open_in_memory();
    auto b = Store::open_in_memory();
    ASSERT_TRUE(a.has_value() && b.has_value());
    ASSERT_TRUE(a->create_key("ci", std::nullopt).has_value());
    auto body = sample_body({{"lint", "skill", "1.0.0", {"claude"}}}, "2026-01-01T00:00:00Z");
    ASSERT_TRUE(a->ingest_at(test::record_of(body), body, "2026-01-01T00:00:00Z").has_value());
    EXPECT_EQ(a->key_count().value(), 1u);
    EXPECT_EQ(a->projects().value().size(), 1u);
    EXPECT_EQ(b->key_count().value(), 0u);
    EXPECT_TRUE(b->projects().value().empty());
    EXPECT_TRUE(b->latest_reports().value().empty());
    EXPECT_TRUE(b->events({}).value().empty());
}

TEST(StoreOpen, DefaultDataDirFollowsXdgDataHome) {
    // The user data folder's own rules are tested with it; here only the suffix.
    EXPECT_EQ(default_data_dir("/home/u").filename(), "console");
    EXPECT_EQ(default_data_dir("/home/u").parent_path().filename(), "vorn");
}

// Another process holding the write lock: ingest waits for it (busy timeout)
// instead of failing.
TEST(StoreOpen, WaitsForAnotherProcessHoldingTheWriteLock) {
    vorn::test::TempDir tmp;
    auto store = Store::open(tmp.path());
    ASSERT_TRUE(store.has_value());
    fs::path db = tmp / "console.sqlite";
    fs::path marker = tmp / "locked";
    // The lock has to belong to another process, so a thread runs the shell while the test goes
    // on. The shell takes its arguments in order: BEGIN IMMEDIATE gets the write lock at once,
    // where a plain BEGIN would wait for the first write; touching the marker announces it; the
    // sleep keeps it for a second before COMMIT.
    std::thread holder([&] {
        ProcessSpec spec;
        spec.program = "sqlite3";
        spec.args = {db.string(), "BEGIN IMMEDIATE;", ".shell touch " + marker.string(), ".shell sleep 1", "COMMIT;"};
        auto r = run_process(spec);
        EXPECT_TRUE(r.has_value() && r->exit_code == 0);
    });
    // Waits for the marker for up to 500 × 10 ms, about 5 seconds. Without it the ingest could run
    // before the lock is taken, and the test would pass without any waiting.
    for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(marker));
    auto body = sample_body({{"lint", "skill", "1.0.0", {"claude"}}}, "2026-01-01T00:00:00Z");
    auto outcome = store->ingest_at(test::record_of(body), body, "2026-01-01T00:00:00Z");
    // Joined before the outcome is asserted: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process.
    holder.join();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(sqlite3_shell(db, "SELECT count(*) FROM reports;"), "1\n");
}

// Calls from several threads on one store are serialised by its lock (the
// connection itself has no mutex of its own).
TEST(StoreOpen, CallsFromManyThreadsAreSerialised) {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store.has_value());
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    // Threads count failures here and the total is checked after the join, since an ASSERT inside
    // the lambda would leave only the lambda. The counter is atomic because all threads add to it.
    std::atomic<int> failures = 0;
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable t is captured by value, as it changes while the threads run. The rest
        // is captured by reference and outlives them because of the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Each thread reports under its own path, p0 to p3, giving four projects. The
                // version changes every round, from 0.0.0 to 24.0.0, so no report repeats the one
                // before it and all 25 are stored.
                auto body = sample_body({{"lint", "skill", std::to_string(i) + ".0.0", {"claude"}}},
                                        "2026-01-01T00:00:00Z", "c", "p" + std::to_string(t));
                if (!store->ingest_at(test::record_of(body), body, "2026-01-01T00:00:00Z")) ++failures;
                // Thread and round together make the name unique, for example k2-7, so 4 × 25 =
                // 100 keys must exist at the end.
                if (!store->create_key("k" + std::to_string(t) + "-" + std::to_string(i), std::nullopt)) ++failures;
                if (!store->events({.limit = 5})) ++failures;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    auto projects = store->projects().value();
    ASSERT_EQ(projects.size(), static_cast<std::size_t>(kThreads));
    for (const ProjectRow& p : projects) EXPECT_EQ(p.report_count, kRounds);
    EXPECT_EQ(store->key_count().value(), static_cast<std::uint64_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace vorn::console
