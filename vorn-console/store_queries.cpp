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

constexpr const char* kProjectBody = "SELECT body FROM reports WHERE project_id = ?1 ORDER BY id DESC LIMIT 1";

constexpr const char* kLatestReports =
    "SELECT p.id, p.repository, p.path, p.name, p.first_report_at, p.last_report_at,\n"
    "                        (SELECT COUNT(*) FROM reports r WHERE r.project_id = p.id),\n"
    "                        (SELECT body FROM reports r WHERE r.project_id = p.id\n"
    "                         ORDER BY r.id DESC LIMIT 1)\n"
    "                 FROM projects p ORDER BY p.id";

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
    "                   AND (?6 IS NULL OR e.id < ?6)\n"
    "                 ORDER BY e.id DESC\n"
    "                 LIMIT ?5";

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

// Calls `visit` with every project that has a report and the parsed body of
// its latest report, in project id order; each body is dropped after its call.
template <class Visit>
Status each_latest(sqlite::Connection& db, Visit visit) {
    sqlite::Statement stmt = VORN_TRY(db.prepare(kLatestReports));
    while (VORN_TRY(stmt.step())) {
        ProjectRow project = VORN_TRY(project_row(stmt));
        std::optional<std::string> body = VORN_TRY(stmt.optional_text(7));
        if (!body) continue;
        nlohmann::json parsed = VORN_TRY(parse_plain_json(*body));
        visit(std::move(project), std::move(parsed));
    }
    return {};
}

}  // namespace

Result<std::vector<ProjectRow>> Store::projects() {
    std::lock_guard lock(state_->mutex);
    sqlite::Statement stmt = VORN_TRY(state_->conn.prepare(kProjects));
    std::vector<ProjectRow> out;
    while (VORN_TRY(stmt.step())) out.push_back(VORN_TRY(project_row(stmt)));
    return out;
}

Result<std::optional<ProjectReport>> Store::project(std::int64_t id) {
    std::lock_guard lock(state_->mutex);
    std::optional<ProjectRow> row = VORN_TRY(select_project(state_->conn, id));
    if (!row) return std::optional<ProjectReport>();
    ProjectReport out;
    out.project = std::move(*row);

    sqlite::Statement body = VORN_TRY(state_->conn.prepare(kProjectBody));
    body.bind(1, id);
    // Ingest never leaves a project without a report.
    if (!VORN_TRY(body.step())) return fail(db_error(SQLITE_DONE, "query returned no rows"));
    out.body = VORN_TRY(parse_plain_json(VORN_TRY(body.text(0))));
    return std::optional<ProjectReport>(std::move(out));
}

Result<std::vector<ProjectReport>> Store::latest_reports() {
    std::lock_guard lock(state_->mutex);
    std::vector<ProjectReport> out;
    VORN_TRY(each_latest(state_->conn, [&out](ProjectRow project, nlohmann::json body) {
        out.push_back(ProjectReport{std::move(project), std::move(body)});
    }));
    return out;
}

Status Store::follow_latest(LatestListener listener) {
    std::lock_guard lock(state_->mutex);
    state_->latest_listener = nullptr;
    VORN_TRY(each_latest(
        state_->conn, [&listener](const ProjectRow& project, const nlohmann::json& body) { listener(project, body); }));
    state_->latest_listener = std::move(listener);
    return {};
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
    stmt.bind(5, static_cast<std::int64_t>(filter.limit.value_or(kDefaultEventLimit)));
    if (filter.before) {
        stmt.bind(6, *filter.before);
    } else {
        stmt.bind_null(6);
    }
    std::vector<EventRow> out;
    while (VORN_TRY(stmt.step())) {
        EventRow& e = out.emplace_back();
        e.id = VORN_TRY(stmt.int64(0));
        e.project_id = VORN_TRY(stmt.int64(1));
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
