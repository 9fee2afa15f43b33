// The console database `console.sqlite`: one SQLite connection behind one
// lock, the schema and its migrations, report ingest, API keys and the read
// queries. Every operation holds the lock for its whole duration, so the
// operations of one Store are strictly serialised. Every failing SQLite call
// is "console database: {}" with kind `source`; nothing is retried.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn-console/sqlite.h"
#include "vorn-core/model/error.h"
#include "vorn-core/report/report_record.h"
#include "vorn-core/util/sha256.h"

namespace vorn::console {

// The schema version this release writes and reads up to.
inline constexpr std::uint32_t kSchemaVersion = 2;

// The answer to one stored publish.
struct IngestOutcome {
    std::int64_t project_id = 0;
    std::int64_t report_id = 0;  // the new report, or the refreshed latest one
    bool deduplicated = false;
    bool project_first_seen = false;

    bool operator==(const IngestOutcome&) const = default;
};

// {"projectId":..,"reportId":..,"deduplicated":..,"projectFirstSeen":..} in that order.
std::string outcome_json(const IngestOutcome& outcome);

// One listed key; neither the key nor its digest.
struct KeyInfo {
    std::string name;
    std::optional<std::string> repository;
    std::string created_at;
    std::optional<std::string> last_used_at;

    bool operator==(const KeyInfo&) const = default;
};

// The pretty JSON array of `vorn console key list --json`: keys in field
// order ("name", "repository", "createdAt", "lastUsedAt").
std::string keys_json(const std::vector<KeyInfo>& keys);
// One key as a plain JSON value (keys sorted).
nlohmann::json to_json(const KeyInfo& key);

// A successful key check.
struct KeyGrant {
    std::string name;
    std::optional<std::string> repository;

    bool operator==(const KeyGrant&) const = default;
};

// One row of `projects` with its number of reports.
struct ProjectRow {
    std::int64_t id = 0;
    std::string repository;
    std::string path;
    std::string name;
    std::string first_report_at;
    std::string last_report_at;
    std::int64_t report_count = 0;

    bool operator==(const ProjectRow&) const = default;
};

// A project and the parsed body of its latest report.
struct ProjectReport {
    ProjectRow project;
    nlohmann::json body;
};

// Told what the store holds as each project's latest report
// (`Store::follow_latest`). Its calls come under the store's lock, in the
// order the store learns of the reports; a call that throws is made again,
// with the project as it is then, at the next `Store::refresh_latest`.
class LatestFollower {
public:
    virtual ~LatestFollower() = default;
    // The project's row and the parsed body of its latest report.
    virtual void put(const ProjectRow& project, const nlohmann::json& body) = 0;
    // The project's latest report is stored but its body does not parse:
    // the store's `error` for it.
    virtual void unreadable(const ProjectRow& project, const VornError& error) = 0;
    // The project, or every report of it, is no longer stored.
    virtual void gone(std::int64_t project_id) = 0;
};

// One stored report without its body.
struct ReportSummary {
    std::int64_t id = 0;
    std::string received_at;
    std::string generated_at;
    std::optional<std::string> commit;
    std::optional<std::string> branch;
    std::string vorn_version;
    std::string digest;

    bool operator==(const ReportSummary&) const = default;
};
nlohmann::json to_json(const ReportSummary& report);

// One stored event.
struct EventRow {
    std::int64_t id = 0;
    std::int64_t project_id = 0;
    std::int64_t report_id = 0;
    std::string kind;
    std::optional<std::string> capability_type;
    std::optional<std::string> capability_id;
    std::optional<std::string> target;
    std::optional<std::string> detail;
    std::optional<std::string> commit;
    std::string occurred_at;

    bool operator==(const EventRow&) const = default;
};
nlohmann::json to_json(const EventRow& event);

// What Store::events selects; an absent field does not restrict.
struct EventFilter {
    std::optional<std::int64_t> project;
    std::optional<std::string> capability;
    std::optional<std::string> kind;
    std::optional<std::string> since;    // occurred_at not earlier, compared as text
    std::optional<std::int64_t> before;  // ids below it
    std::optional<std::uint32_t> limit;  // 500 when absent
    // Projects whose events are left out, in ascending order; the limit
    // counts only the events kept.
    std::vector<std::int64_t> leave_out;
};

// `projects` columns 0 to 6 of the current row.
Result<ProjectRow> project_row(const sqlite::Statement& row);

// The SHA-256 of `bytes` as 64 lower-case hex digits.
using vorn::sha256_hex;

// Appends the canonical JSON text of `value`: compact, object members in
// ascending byte order of their keys.
void write_canonical(const nlohmann::json& value, std::string& out);

// The SHA-256 of the canonical text of `body` without "generatedAt" and the
// project's "commit", "branch" and "dirty".
std::string report_digest(const nlohmann::json& body);

// <user data folder>/console.
std::filesystem::path default_data_dir(const std::filesystem::path& home);

// The database error for a SQLite failure.
using sqlite::db_error;

class Store {
public:
    // Opens or creates `dir`/console.sqlite (the folder too); a new file gets
    // mode 0600.
    static Result<Store> open(const std::filesystem::path& dir);
    // A fresh private in-memory database with the full schema.
    static Result<Store> open_in_memory();
    // Configures an open connection and brings its schema to the latest
    // version; `label` names the database in the schema-version message.
    static Result<Store> from_connection(sqlite::Connection conn, std::string_view label);

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    // Stores a published report (`body` is the same report as a parsed
    // value) received at `received_at`, in one transaction.
    Result<IngestOutcome> ingest_at(const Report& report, const nlohmann::json& body, std::string_view received_at);

    // Creates a key and returns its text, shown to nobody else and stored
    // only as its digest.
    Result<std::string> create_key(std::string_view name, const std::optional<std::string>& repository);
    Status revoke_key(std::string_view name);
    // The key's grant (its last use stamped first), or none when no stored key matches.
    Result<std::optional<KeyGrant>> verify_key(std::string_view key);
    Result<std::uint64_t> key_count();
    // Ordered by creation time, then name.
    Result<std::vector<KeyInfo>> keys();

    // Every project whose row reads, ordered by id; a row with a value of
    // another type is left out.
    Result<std::vector<ProjectRow>> projects();
    // None for an id that is not stored.
    Result<std::optional<ProjectReport>> project(std::int64_t id);
    // Every project that has a report, ordered by id.
    Result<std::vector<ProjectReport>> latest_reports();
    // Tells `follower` about every project that has a report and its latest
    // one, in project id order, and from then on after every ingest of this
    // store that commits (a new report, or the latest one refreshed) with the
    // project's row and body as stored. All under the store's lock, so the
    // follower sees the reports in the order they were stored and never one
    // whose transaction failed. A failed walk keeps no follower; a second
    // call replaces the first.
    Status follow_latest(std::shared_ptr<LatestFollower> follower);
    // Brings the follower up to date with what other connections to the
    // database (another server, the sqlite3 shell) committed since it was
    // last told: when the database changed since (SQLite's data_version) or
    // an earlier call of the follower threw, every project whose latest
    // report id, last report time, generation time, commit or branch differs
    // from what the follower was told is told anew, and a project that is
    // gone is told so. True when the follower was told anything; false
    // without a follower.
    Result<bool> refresh_latest();
    // At most `limit` reports of the project, newest first.
    Result<std::vector<ReportSummary>> report_history(std::int64_t project_id, std::uint32_t limit);
    // The matching events, newest first.
    Result<std::vector<EventRow>> events(const EventFilter& filter);

private:
    struct State;
    explicit Store(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace vorn::console
