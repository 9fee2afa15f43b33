#include <optional>

#include <fmt/format.h>
#include <sqlite3.h>

#include "vorn-console/events.h"
#include "vorn-console/store.h"
#include "vorn-console/store_state.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/ordered_json.h"

namespace vorn::console {

namespace {

// The project's latest report as far as it reads: a digest or body of
// another type than text counts as absent.
struct PreviousReport {
    std::int64_t id;
    std::optional<std::string> digest;
    std::optional<std::string> body;
};

// The project stored under `repository` and `path`, compared as stored; then,
// when none is, one whose repository and path read as these texts although
// stored as another type (a blob of the same bytes, say), so that such a
// value does not make a second project of the same one.
Result<std::optional<std::int64_t>> find_project(sqlite::Connection& db, std::string_view repository,
                                                 std::string_view path) {
    for (const char* query : {"SELECT id FROM projects WHERE repository = ?1 AND path = ?2",
                              "SELECT id FROM projects WHERE CAST(repository AS TEXT) = ?1 AND CAST(path AS TEXT) = ?2 "
                              "ORDER BY id LIMIT 1"}) {
        sqlite::Statement find = VORN_TRY(db.prepare(query));
        find.bind(1, repository).bind(2, path);
        if (VORN_TRY(find.step())) return std::optional<std::int64_t>(VORN_TRY(find.int64(0)));
    }
    return std::optional<std::int64_t>();
}

// Stores text in place of each of the project's own values that is not
// text, and so cannot be read: the report's repository, path and name, and
// as the first report time the earliest receive time of the project's
// reports. A row that holds only text is left as it is.
Status mend_project(sqlite::Connection& db, std::int64_t project_id, const Report& report,
                    std::string_view received_at) {
    sqlite::Statement mend = VORN_TRY(db.prepare(
        "UPDATE projects SET repository = CASE WHEN typeof(repository) = 'text' THEN repository ELSE ?2 END, "
        "path = CASE WHEN typeof(path) = 'text' THEN path ELSE ?3 END, "
        "name = CASE WHEN typeof(name) = 'text' THEN name ELSE ?4 END, "
        "first_report_at = CASE WHEN typeof(first_report_at) = 'text' THEN first_report_at ELSE "
        "COALESCE((SELECT MIN(received_at) FROM reports WHERE project_id = ?1 AND typeof(received_at) = 'text'), ?5) "
        "END "
        "WHERE id = ?1 AND (typeof(repository) != 'text' OR typeof(path) != 'text' OR typeof(name) != 'text' OR "
        "typeof(first_report_at) != 'text')"));
    mend.bind(1, project_id)
        .bind(2, std::string_view(report.project.repository))
        .bind(3, std::string_view(report.project.path))
        .bind(4, std::string_view(report.project.name))
        .bind(5, received_at);
    return mend.run();
}

Result<std::int64_t> insert_events(sqlite::Connection& db, std::int64_t project_id, std::int64_t report_id,
                                   const Report& report, std::string_view received_at,
                                   const std::vector<events::Event>& derived) {
    sqlite::Statement insert =
        VORN_TRY(db.prepare("INSERT INTO events (project_id, report_id, kind, capability_type, capability_id, target, "
                            "detail, commit_sha, occurred_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    for (const events::Event& e : derived) {
        insert.reset();
        insert.bind(1, project_id)
            .bind(2, report_id)
            .bind(3, e.kind)
            .bind(4, e.capability_type)
            .bind(5, e.capability_id)
            .bind(6, e.target)
            .bind(7, e.detail)
            .bind(8, report.project.commit)
            .bind(9, received_at);
        VORN_TRY(insert.run());
    }
    return static_cast<std::int64_t>(derived.size());
}

Status replace_inventory(sqlite::Connection& db, std::int64_t project_id, const events::Snapshot& snapshot) {
    sqlite::Statement clear = VORN_TRY(db.prepare("DELETE FROM inventory WHERE project_id = ?1"));
    clear.bind(1, project_id);
    VORN_TRY(clear.run());
    sqlite::Statement insert =
        VORN_TRY(db.prepare("INSERT OR REPLACE INTO inventory (project_id, capability_type, capability_id, target, "
                            "version, source, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
    for (const events::InventoryRow& row : snapshot.rows) {
        insert.reset();
        // An empty version or source is stored as an empty text, not NULL.
        insert.bind(1, project_id)
            .bind(2, std::string_view(row.capability_type))
            .bind(3, std::string_view(row.capability_id))
            .bind(4, std::string_view(row.target))
            .bind(5, std::string_view(row.version))
            .bind(6, std::string_view(row.source))
            .bind(7, std::string_view(row.status));
        VORN_TRY(insert.run());
    }
    return {};
}

}  // namespace

void write_canonical(const nlohmann::json& value, std::string& out) {
    // A plain value keeps its object members in ascending byte order, which
    // the compact writer follows.
    out += vorn::json::to_compact(value);
}

std::string report_digest(const nlohmann::json& body) {
    if (!body.is_object()) return sha256_hex(vorn::json::to_compact(body));
    // The compact text of the body without those members, written member by
    // member as the writer writes a plain value (in ascending key order),
    // so that a report as large as the body limit is not copied to be hashed.
    vorn::json::Writer w(vorn::json::Writer::Style::compact);
    w.begin_object();
    for (auto member = body.begin(); member != body.end(); ++member) {
        if (member.key() == "generatedAt") continue;
        w.key(member.key());
        if (member.key() != "project" || !member->is_object()) {
            w.value(*member);
            continue;
        }
        w.begin_object();
        for (auto field = member->begin(); field != member->end(); ++field) {
            if (field.key() == "commit" || field.key() == "branch" || field.key() == "dirty") continue;
            w.key(field.key());
            w.value(*field);
        }
        w.end_object();
    }
    w.end_object();
    return sha256_hex(w.take());
}

Result<IngestOutcome> Store::ingest_at(const Report& report, const nlohmann::json& body, std::string_view received_at) {
    std::string digest = report_digest(body);
    std::string stored_body = vorn::json::to_compact(body);

    std::lock_guard lock(state_->mutex);
    sqlite::Connection& db = state_->conn;
    sqlite::Transaction tx = VORN_TRY(sqlite::Transaction::begin(db, "BEGIN IMMEDIATE"));
    IngestOutcome outcome;

    const std::optional<std::int64_t> found =
        VORN_TRY(find_project(db, report.project.repository, report.project.path));
    if (found) {
        outcome.project_id = *found;
    } else {
        sqlite::Statement insert =
            VORN_TRY(db.prepare("INSERT INTO projects (repository, path, name, first_report_at, last_report_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?4)"));
        insert.bind(1, std::string_view(report.project.repository))
            .bind(2, std::string_view(report.project.path))
            .bind(3, std::string_view(report.project.name))
            .bind(4, received_at);
        VORN_TRY(insert.run());
        outcome.project_id = db.last_insert_rowid();
        outcome.project_first_seen = true;
    }

    std::optional<PreviousReport> previous;
    {
        sqlite::Statement latest =
            VORN_TRY(db.prepare("SELECT id, digest, body FROM reports WHERE project_id = ?1 ORDER BY id DESC LIMIT 1"));
        latest.bind(1, outcome.project_id);
        if (VORN_TRY(latest.step())) {
            PreviousReport& p = previous.emplace();
            p.id = VORN_TRY(latest.int64(0));
            if (Result<std::string> digest = latest.text(1)) p.digest = std::move(*digest);
            if (Result<std::string> body = latest.text(2)) p.body = std::move(*body);
        }
    }

    if (previous && previous->digest == digest) {
        sqlite::Statement refresh =
            VORN_TRY(db.prepare("UPDATE reports SET received_at = ?2, generated_at = ?3, commit_sha = ?4, branch = ?5, "
                                "body = ?6 WHERE id = ?1"));
        refresh.bind(1, previous->id)
            .bind(2, received_at)
            .bind(3, std::string_view(report.generated_at))
            .bind(4, report.project.commit)
            .bind(5, report.project.branch)
            .bind(6, std::string_view(stored_body));
        VORN_TRY(refresh.run());
        sqlite::Statement touch = VORN_TRY(db.prepare("UPDATE projects SET last_report_at = ?2 WHERE id = ?1"));
        touch.bind(1, outcome.project_id).bind(2, received_at);
        VORN_TRY(touch.run());
        outcome.report_id = previous->id;
        outcome.deduplicated = true;
    } else {
        sqlite::Statement insert =
            VORN_TRY(db.prepare("INSERT INTO reports (project_id, received_at, generated_at, commit_sha, branch, "
                                "vorn_version, digest, body) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
        insert.bind(1, outcome.project_id)
            .bind(2, received_at)
            .bind(3, std::string_view(report.generated_at))
            .bind(4, report.project.commit)
            .bind(5, report.project.branch)
            .bind(6, std::string_view(report.vorn_version))
            .bind(7, std::string_view(digest))
            .bind(8, std::string_view(stored_body));
        VORN_TRY(insert.run());
        outcome.report_id = db.last_insert_rowid();

        sqlite::Statement touch =
            VORN_TRY(db.prepare("UPDATE projects SET name = ?2, last_report_at = ?3 WHERE id = ?1"));
        touch.bind(1, outcome.project_id).bind(2, std::string_view(report.project.name)).bind(3, received_at);
        VORN_TRY(touch.run());

        events::Snapshot next = events::Snapshot::from_report(body);
        // A previous body that no longer reads or parses counts as no
        // previous report.
        std::optional<events::Snapshot> before;
        if (previous && previous->body) {
            if (auto parsed = parse_plain_json(*previous->body)) before = events::Snapshot::from_report(*parsed);
        }
        std::vector<events::Event> derived = events::diff(before ? &*before : nullptr, next);
        VORN_TRY(insert_events(db, outcome.project_id, outcome.report_id, report, received_at, derived));
        VORN_TRY(replace_inventory(db, outcome.project_id, next));
    }
    VORN_TRY(mend_project(db, outcome.project_id, report, received_at));
    // The follower learns the project as this transaction leaves it, and
    // only once the transaction has committed.
    std::optional<ProjectRow> stored;
    if (state_->follower) {
        stored = VORN_TRY(select_project(db, outcome.project_id));
        if (!stored) return fail(db_error(SQLITE_DONE, "query returned no rows"));
    }
    VORN_TRY(tx.commit());
    if (stored) {
        const LatestStamp stamp{outcome.report_id, stored->last_report_at, report.generated_at, report.project.commit,
                                report.project.branch};
        state_->tell_latest(*stored, stamp, body);
    }
    return outcome;
}

std::string outcome_json(const IngestOutcome& outcome) {
    vorn::json::Writer w(vorn::json::Writer::Style::compact);
    w.begin_object()
        .key("projectId")
        .integer(outcome.project_id)
        .key("reportId")
        .integer(outcome.report_id)
        .key("deduplicated")
        .boolean(outcome.deduplicated)
        .key("projectFirstSeen")
        .boolean(outcome.project_first_seen)
        .end_object();
    return w.take();
}

}  // namespace vorn::console
