#include <algorithm>

#include <sqlite3.h>

#include "vorn-console/store.h"
#include "vorn-console/store_state.h"
#include "vorn-core/util/ordered_json.h"

namespace vorn::console {

namespace {

constexpr const char* kProjects =
    "SELECT p.id, p.repository, p.path, p.name, p.first_report_at, p.last_report_at,\n"
    "                        (SELECT COUNT(*) FROM reports r WHERE r.project_id = p.id)\n"
    "                 FROM projects p ORDER BY p.id";

constexpr const char* kProject =
    "SELECT p.id, p.repository, p.path, p.name, p.first_report_at, p.last_report_at,\n"
    "                        (SELECT COUNT(*) FROM reports r WHERE r.project_id = p.id)\n"
    "                 FROM projects p WHERE p.id = ?1";

// Every project that has a report, with its latest report's stamp (columns
// 7 to 10, and the project's last report time) and body (column 11).
constexpr const char* kLatestReports =
    "SELECT p.id, p.repository, p.path, p.name, p.first_report_at, p.last_report_at,\n"
    "       (SELECT COUNT(*) FROM reports c WHERE c.project_id = p.id),\n"
    "       r.id, r.generated_at, r.commit_sha, r.branch, r.body\n"
    "  FROM projects p\n"
    "  JOIN reports r ON r.id = (SELECT MAX(x.id) FROM reports x WHERE x.project_id = p.id)\n"
    " ORDER BY p.id";

// The same columns for the project `?1`.
constexpr const char* kLatestReportOf =
    "SELECT p.id, p.repository, p.path, p.name, p.first_report_at, p.last_report_at,\n"
    "       (SELECT COUNT(*) FROM reports c WHERE c.project_id = p.id),\n"
    "       r.id, r.generated_at, r.commit_sha, r.branch, r.body\n"
    "  FROM projects p\n"
    "  JOIN reports r ON r.id = (SELECT MAX(x.id) FROM reports x WHERE x.project_id = p.id)\n"
    " WHERE p.id = ?1";

// The stamp of every project's latest report, without the bodies.
constexpr const char* kLatestStamps =
    "SELECT p.id, p.last_report_at, r.id, r.generated_at, r.commit_sha, r.branch\n"
    "  FROM projects p\n"
    "  JOIN reports r ON r.id = (SELECT MAX(x.id) FROM reports x WHERE x.project_id = p.id)\n"
    " ORDER BY p.id";

constexpr const char* kReportHistory =
    "SELECT id, received_at, generated_at, commit_sha, branch, vorn_version, digest\n"
    "                 FROM reports WHERE project_id = ?1 ORDER BY id DESC LIMIT ?2";

constexpr const char* kEvents =
    "SELECT e.id, e.project_id, e.report_id, e.kind, e.capability_type,\n"
    "                        e.capability_id, e.target, e.detail, e.commit_sha, e.occurred_at\n"
    "                 FROM events e\n"
    "                 WHERE (?1 IS NULL OR e.project_id = ?1)\n"
    "                   AND (?2 IS NULL OR e.capability_id = ?2)\n"
    "                   AND (?3 IS NULL OR e.kind = ?3)\n"
    "                   AND (?4 IS NULL OR e.occurred_at >= ?4)\n"
    "                   AND (?5 IS NULL OR e.id < ?5)\n"
    "                 ORDER BY e.id DESC";

constexpr std::uint32_t kDefaultEventLimit = 500;

}  // namespace

Result<ProjectRow> project_row(const sqlite::Statement& row) {
    ProjectRow p;
    p.id = VORN_TRY(row.int64(0));
    p.repository = VORN_TRY(row.text(1));
    p.path = VORN_TRY(row.text(2));
    p.name = VORN_TRY(row.text(3));
    p.first_report_at = VORN_TRY(row.text(4));
    p.last_report_at = VORN_TRY(row.text(5));
    p.report_count = VORN_TRY(row.int64(6));
    return p;
}

Result<std::optional<ProjectRow>> select_project(sqlite::Connection& db, std::int64_t id) {
    sqlite::Statement row = VORN_TRY(db.prepare(kProject));
    row.bind(1, id);
    if (!VORN_TRY(row.step())) return std::optional<ProjectRow>();
    return std::optional<ProjectRow>(VORN_TRY(project_row(row)));
}

namespace {

// The stamp in `row`: the project's last report time in column
// `last_report_at`, the latest report's id, generation time, commit and
// branch from column `report` on. Every value is read as text whatever its
// type, so a stamp always reads and tells a changed value apart.
LatestStamp stamp_of(const sqlite::Statement& row, int last_report_at, int report) {
    LatestStamp stamp;
    stamp.last_report_at = row.any_text(last_report_at).value_or("");
    stamp.report_id = row.int64(report).value_or(0);
    stamp.generated_at = row.any_text(report + 1).value_or("");
    stamp.commit = row.any_text(report + 2);
    stamp.branch = row.any_text(report + 3);
    return stamp;
}

// One row of kLatestReports or kLatestReportOf: the project with its
// latest report's stamp and body, or, when a column holds a value of
// another type, the project as far as it can be named and why it cannot
// be read.
struct LatestRow {
    ProjectRow project;
    LatestStamp stamp;
    Result<std::string> body = std::string();
};

Result<LatestRow> latest_row(const sqlite::Statement& row) {
    LatestRow out;
    // Every typed read comes before the stamp's: reading a value as text
    // converts it in place, and its type is not known after.
    Result<ProjectRow> project = project_row(row);
    if (!project) {
        out.project.id = VORN_TRY(row.int64(0));
        out.project.repository = row.any_text(1).value_or("");
        out.project.path = row.any_text(2).value_or("");
        out.body = fail(std::move(project).error());
    } else {
        out.project = std::move(*project);
        // The stamp's own columns must read as their types too.
        Status stamped = [&]() -> Status {
            VORN_TRY(row.text(8));
            VORN_TRY(row.optional_text(9));
            VORN_TRY(row.optional_text(10));
            return {};
        }();
        out.body = stamped ? row.text(11) : Result<std::string>(fail(std::move(stamped).error()));
    }
    out.stamp = stamp_of(row, 5, 7);
    return out;
}

// Calls `visit` with every project that has a report and its latest report,
// in project id order.
template <class Visit>
Status each_latest(sqlite::Connection& db, Visit visit) {
    sqlite::Statement stmt = VORN_TRY(db.prepare(kLatestReports));
    while (VORN_TRY(stmt.step())) visit(VORN_TRY(latest_row(stmt)));
    return {};
}

Result<std::int64_t> data_version(sqlite::Connection& db) {
    sqlite::Statement stmt = VORN_TRY(db.prepare("PRAGMA data_version"));
    if (!VORN_TRY(stmt.step())) return fail(db_error(SQLITE_ERROR, "no data_version row"));
    return VORN_TRY(stmt.int64(0));
}

}  // namespace

bool Store::State::tell_latest(const ProjectRow& project, const LatestStamp& stamp, const nlohmann::json& body) {
    // Marked first with a stamp no report has: a call that throws leaves
    // the project to be told again.
    told.insert_or_assign(project.id, LatestStamp{});
    try {
        follower->put(project, body);
        told.insert_or_assign(project.id, stamp);
        return true;
    } catch (...) {
        follower_behind = true;
        return false;
    }
}

bool Store::State::tell_stored(const ProjectRow& project, const LatestStamp& stamp, const Result<std::string>& body) {
    told.insert_or_assign(project.id, LatestStamp{});
    try {
        Result<nlohmann::json> parsed = body ? parse_plain_json(*body) : Result<nlohmann::json>(fail(body.error()));
        if (parsed) return tell_latest(project, stamp, *parsed);
        follower->unreadable(project, parsed.error());
        told.insert_or_assign(project.id, stamp);
        return true;
    } catch (...) {
        follower_behind = true;
        return false;
    }
}

bool Store::State::tell_gone(std::int64_t id) {
    try {
        follower->gone(id);
        told.erase(id);
        return true;
    } catch (...) {
        follower_behind = true;
        return false;
    }
}

Result<std::vector<ProjectRow>> Store::projects() {
    std::lock_guard lock(state_->mutex);
    sqlite::Statement stmt = VORN_TRY(state_->conn.prepare(kProjects));
    std::vector<ProjectRow> out;
    while (VORN_TRY(stmt.step())) {
        if (Result<ProjectRow> row = project_row(stmt)) out.push_back(std::move(*row));
    }
    return out;
}

Result<std::optional<ProjectReport>> Store::project(std::int64_t id) {
    std::lock_guard lock(state_->mutex);
    std::optional<ProjectRow> row = VORN_TRY(select_project(state_->conn, id));
    if (!row) return std::optional<ProjectReport>();
    // The same row as the views over all projects read: a project they
    // leave out for a value they cannot read fails here with that error.
    sqlite::Statement latest = VORN_TRY(state_->conn.prepare(kLatestReportOf));
    latest.bind(1, id);
    // Ingest never leaves a project without a report.
    if (!VORN_TRY(latest.step())) return fail(db_error(SQLITE_DONE, "query returned no rows"));
    LatestRow read = VORN_TRY(latest_row(latest));
    if (!read.body) return fail(std::move(read.body).error());
    ProjectReport out;
    out.project = std::move(read.project);
    out.body = VORN_TRY(parse_plain_json(*read.body));
    return std::optional<ProjectReport>(std::move(out));
}

Result<std::vector<ProjectReport>> Store::latest_reports() {
    std::lock_guard lock(state_->mutex);
    std::vector<ProjectReport> out;
    sqlite::Statement stmt = VORN_TRY(state_->conn.prepare(kLatestReports));
    while (VORN_TRY(stmt.step())) {
        LatestRow row = VORN_TRY(latest_row(stmt));
        if (!row.body) return fail(std::move(row.body).error());
        nlohmann::json body = VORN_TRY(parse_plain_json(*row.body));
        out.push_back(ProjectReport{std::move(row.project), std::move(body)});
    }
    return out;
}

Status Store::follow_latest(std::shared_ptr<LatestFollower> follower) {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    s.follower = nullptr;
    s.told.clear();
    s.follower_behind = false;
    // Read before the walk: a commit of another connection during it shows
    // as a change at the next refresh.
    const std::int64_t version = VORN_TRY(data_version(s.conn));
    s.follower = std::move(follower);
    Status walked =
        each_latest(s.conn, [&s](const LatestRow& row) { s.tell_stored(row.project, row.stamp, row.body); });
    if (!walked) {
        s.follower = nullptr;
        s.told.clear();
        return walked;
    }
    s.data_version = version;
    return {};
}

Result<bool> Store::refresh_latest() {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (!s.follower) return false;
    const std::int64_t version = VORN_TRY(data_version(s.conn));
    if (version == s.data_version && !s.follower_behind) return false;

    // One read transaction: the stamps and the reports read for them are of
    // one state of the database.
    sqlite::Transaction tx = VORN_TRY(sqlite::Transaction::begin(s.conn));
    std::map<std::int64_t, LatestStamp> now;
    {
        sqlite::Statement stmt = VORN_TRY(s.conn.prepare(kLatestStamps));
        while (VORN_TRY(stmt.step())) now.emplace_hint(now.end(), VORN_TRY(stmt.int64(0)), stamp_of(stmt, 1, 2));
    }
    bool all_told = true;
    bool told_any = false;
    for (auto it = s.told.begin(); it != s.told.end();) {
        const std::int64_t id = (it++)->first;
        if (now.contains(id)) continue;
        all_told = s.tell_gone(id) && all_told;
        told_any = true;
    }
    sqlite::Statement latest = VORN_TRY(s.conn.prepare(kLatestReportOf));
    for (const auto& [id, stamp] : now) {
        if (auto it = s.told.find(id); it != s.told.end() && it->second == stamp) continue;
        latest.reset();
        latest.bind(1, id);
        if (!VORN_TRY(latest.step())) continue;
        const LatestRow row = VORN_TRY(latest_row(latest));
        all_told = s.tell_stored(row.project, row.stamp, row.body) && all_told;
        told_any = true;
    }
    VORN_TRY(tx.commit());
    // Up to date with this version, but for the calls that threw.
    s.data_version = version;
    s.follower_behind = !all_told;
    return told_any;
}

Result<std::vector<ReportSummary>> Store::report_history(std::int64_t project_id, std::uint32_t limit) {
    std::lock_guard lock(state_->mutex);
    sqlite::Statement stmt = VORN_TRY(state_->conn.prepare(kReportHistory));
    stmt.bind(1, project_id).bind(2, static_cast<std::int64_t>(limit));
    std::vector<ReportSummary> out;
    while (VORN_TRY(stmt.step())) {
        ReportSummary& r = out.emplace_back();
        r.id = VORN_TRY(stmt.int64(0));
        r.received_at = VORN_TRY(stmt.text(1));
        r.generated_at = VORN_TRY(stmt.text(2));
        r.commit = VORN_TRY(stmt.optional_text(3));
        r.branch = VORN_TRY(stmt.optional_text(4));
        r.vorn_version = VORN_TRY(stmt.text(5));
        r.digest = VORN_TRY(stmt.text(6));
    }
    return out;
}

Result<std::vector<EventRow>> Store::events(const EventFilter& filter) {
    std::lock_guard lock(state_->mutex);
    sqlite::Statement stmt = VORN_TRY(state_->conn.prepare(kEvents));
    if (filter.project) {
        stmt.bind(1, *filter.project);
    } else {
        stmt.bind_null(1);
    }
    stmt.bind(2, filter.capability).bind(3, filter.kind).bind(4, filter.since);
    if (filter.before) {
        stmt.bind(5, *filter.before);
    } else {
        stmt.bind_null(5);
    }
    // The rows come one at a time: the walk stops at the limit, and the
    // events of a project left out do not count towards it.
    const std::size_t limit = filter.limit.value_or(kDefaultEventLimit);
    std::vector<EventRow> out;
    while (out.size() < limit && VORN_TRY(stmt.step())) {
        const std::int64_t project_id = VORN_TRY(stmt.int64(1));
        if (std::binary_search(filter.leave_out.begin(), filter.leave_out.end(), project_id)) continue;
        EventRow& e = out.emplace_back();
        e.id = VORN_TRY(stmt.int64(0));
        e.project_id = project_id;
        e.report_id = VORN_TRY(stmt.int64(2));
        e.kind = VORN_TRY(stmt.text(3));
        e.capability_type = VORN_TRY(stmt.optional_text(4));
        e.capability_id = VORN_TRY(stmt.optional_text(5));
        e.target = VORN_TRY(stmt.optional_text(6));
        e.detail = VORN_TRY(stmt.optional_text(7));
        e.commit = VORN_TRY(stmt.optional_text(8));
        e.occurred_at = VORN_TRY(stmt.text(9));
    }
    return out;
}

nlohmann::json to_json(const ReportSummary& r) {
    return nlohmann::json{{"id", r.id},
                          {"receivedAt", r.received_at},
                          {"generatedAt", r.generated_at},
                          {"commit", optional_json(r.commit)},
                          {"branch", optional_json(r.branch)},
                          {"vornVersion", r.vorn_version},
                          {"digest", r.digest}};
}

nlohmann::json to_json(const EventRow& e) {
    return nlohmann::json{{"id", e.id},
                          {"projectId", e.project_id},
                          {"reportId", e.report_id},
                          {"kind", e.kind},
                          {"capabilityType", optional_json(e.capability_type)},
                          {"capabilityId", optional_json(e.capability_id)},
                          {"target", optional_json(e.target)},
                          {"detail", optional_json(e.detail)},
                          {"commit", optional_json(e.commit)},
                          {"occurredAt", e.occurred_at}};
}

}  // namespace vorn::console
