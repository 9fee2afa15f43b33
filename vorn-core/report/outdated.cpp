/*
 * Compares what a lockfile records with what each source offers now and gives one row per
 * capability and target. `collect_rows` asks `classify` once per capability, which picks the check
 * by source kind: registry or catalog version, pack tags, release tags or the head commit. A
 * source that cannot be checked becomes a row with status "error" and a reason, so the other rows
 * still come out. Statuses travel as text, and `collect_rows` splits "outdated (minor)" into
 * status and change. The sorting, hints, failure lines and JSON work on the finished rows.
 */
#include "vorn-core/report/outdated.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "vorn-core/model/manifest.h"
#include "vorn-core/model/skill_manifest.h"
#include "vorn-core/report/materialize.h"
#include "vorn-core/sources/catalog.h"
#include "vorn-core/sources/git.h"
#include "vorn-core/sources/registry.h"
#include "vorn-core/sources/release.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/semver.h"

namespace vorn {

namespace {

// These texts are shown to users and also compared in code: `release_hints` and `failed_checks`
// look for exactly kError, and `collect_rows` sets kOutdated again after splitting off the change.
constexpr std::string_view kUpToDate = "up to date";
constexpr std::string_view kOutdated = "outdated";
constexpr std::string_view kNotChecked = "not checked";
constexpr std::string_view kError = "error";
// Goes into the latest version, not into the status; the status beside it is kError.
constexpr std::string_view kUnavailable = "unavailable";

Classification make(std::string current, std::string_view latest, std::string_view status) {
    return Classification{std::move(current), std::string(latest), std::string(status), std::nullopt, {}};
}

// The failure result, carrying what went wrong.
Classification failed(std::string current, std::string_view latest, std::string reason) {
    Classification c = make(std::move(current), latest, kError);
    c.reason = std::move(reason);
    return c;
}

// An error's message with its hint, as one reason.
std::string reason_of(const VornError& error) {
    return error.hint ? fmt::format("{} ({})", error.message, *error.hint) : error.message;
}

// Names the highest part that differs, so 1.4.0 against 2.0.1 is "major". The direction is not
// looked at, and versions with equal major and minor give "patch", so callers compare the versions
// first.
std::string_view change_kind(const semver::Version& a, const semver::Version& b) {
    if (a.major != b.major) return "major";
    if (a.minor != b.minor) return "minor";
    return "patch";
}

// Empty when no tag is a release of `name`, which callers must tell apart from a failed listing.
std::optional<std::string> newest_release_text(const std::vector<RemoteTag>& tags, std::string_view name) {
    auto newest = latest_release(release_tags(tags, name));
    if (!newest) return std::nullopt;
    return newest->version.to_string();
}

// For a capability installed from a release tag; `git.tag` must be set, which `classify` checks.
// The state of the recorded tag goes before any version comparison: a moved or missing tag is
// reported even when a newer release exists.
Classification classify_release(std::string_view name, const CapabilityLockEntry& entry, const GitSource& git) {
    auto tags = list_remote_tags(git.url);
    if (!tags) return failed(entry.version, kUnavailable, reason_of(tags.error()));
    const std::optional<std::string> newest = newest_release_text(*tags, name);
    const std::string latest = newest.value_or(std::string(kNoLatest));
    // The empty status is a placeholder; the switch below fills it in.
    Classification c = make(entry.version, latest, "");
    switch (tag_integrity(*git.tag, git.ref, *tags).state) {
        case TagIntegrity::State::moved:
            c.status = "repointed";
            break;
        case TagIntegrity::State::missing:
            c.status = "tag missing";
            break;
        case TagIntegrity::State::unchanged: {
            const auto installed = semver::parse_version(entry.version);
            if (!newest) {
                c.status = "tag missing";
            } else if (!installed) {
                c.status = kNotChecked;
            } else {
                // Can be dereferenced because this text was written from a parsed version.
                const semver::Version available = *semver::parse_version(*newest);
                // An installed version ahead of the newest release also counts as up to date, for
                // example 2.0.0 against 1.9.0.
                if (available <= *installed) {
                    c.status = kUpToDate;
                } else {
                    // Installed 1.2.0 and available 1.3.1 give "outdated (minor)".
                    c.status = fmt::format("outdated ({})", change_kind(*installed, available));
                }
            }
            break;
        }
    }
    if (c.latest != kNoLatest) c.latest_release = c.latest;
    return c;
}

// The version the default branch declares for the capability, if any.
std::optional<std::string> declared_at_head(const GitSource& git, CapabilityType type) {
    auto checkout = clone_to_temp(git.url, std::nullopt);
    if (!checkout) return std::nullopt;
    auto folder = capability_in_checkout(checkout->folder, git.path, type);
    if (!folder) return std::nullopt;
    return declared_version(*folder);
}

// For a capability that follows the default branch. The commit decides whether it is outdated;
// declared versions just make the answer more readable.
Classification classify_commit(std::string_view name, const CapabilityLockEntry& entry, const GitSource& git) {
    const bool declared = entry.version_scheme == VersionScheme::declared;
    const std::string current = declared ? entry.version : std::string(short_sha(entry.version));
    auto refs = list_remote_refs(git.url);
    if (!refs) return failed(current, kUnavailable, reason_of(refs.error()));
    Classification c = make(current, "", "");
    // Kept even though this capability follows a commit, because `release_hints` uses it to point
    // at the releases.
    c.latest_release = newest_release_text(refs->tags, name);

    std::optional<std::string> head = refs->commit;
    if (!head) {
        // The listing named no head commit, so a clone has to tell it.
        auto checkout = clone_to_temp(git.url, std::nullopt);
        // A failed clone is passed on as the result of resolving, so that one check below covers
        // both steps.
        auto resolved = checkout ? resolve_ref(checkout->folder) : Result<std::string>(fail(checkout.error()));
        if (!resolved) {
            c.latest = kUnavailable;
            c.status = kError;
            c.reason = reason_of(resolved.error());
            return c;
        }
        head = *resolved;
    }
    // Compared with the recorded commit, not with entry.version, which may be a declared version.
    if (*head == git.ref) {
        c.latest = current;
        c.status = kUpToDate;
        return c;
    }
    if (!declared) {
        c.latest = short_sha(*head);
        c.status = kOutdated;
        return c;
    }
    // Falls back to the short commit id when the head declares no version or cannot be read.
    c.latest = declared_at_head(git, entry.type).value_or(std::string(short_sha(*head)));
    const auto before = semver::parse_version(entry.version);
    const auto after = semver::parse_version(c.latest);
    // The commit has moved, so the capability is outdated in any case. With 1.2.0 declared on both
    // sides, or a side that is no version, there is no kind of change to name.
    if (!before || !after || *before == *after) {
        c.status = kOutdated;
    } else {
        c.status = fmt::format("outdated ({})", change_kind(*before, *after));
    }
    return c;
}

// Tests for equal text, not for order: an offered version that differs is "outdated" even when it
// is lower.
Classification compare_texts(const std::string& installed, const std::string& offered) {
    return make(installed, offered, offered == installed ? kUpToDate : kOutdated);
}

// Asks the registry for the pack's versions and for the state of its tag, and joins both into one
// result. `pack.registry` must be set, which `classify` checks.
PackCheck check_pack(const PackProvenance& pack, const PackRegistryChecks& checks) {
    // A transport may leave the callbacks unset; the pack then gets an error result instead of a
    // call.
    if (!checks.list_versions || !checks.verify_tag) {
        return PackCheck{pack.version, std::string(kUnavailable), std::string(kError),
                         "registries are not reached here"};
    }
    auto tags = checks.list_versions(pack, *pack.registry);
    if (!tags) return PackCheck{pack.version, std::string(kUnavailable), std::string(kError), reason_of(tags.error())};
    const PackTagIntegrity integrity = checks.verify_tag(pack, *pack.registry);
    const PackVersionComparison comparison = compare_pack_versions(pack.version, *tags);
    PackCheck c;
    c.current = pack.version;
    switch (comparison.state) {
        case PackVersionComparison::State::newer:
            c.latest = comparison.newest;
            c.status = kOutdated;
            break;
        case PackVersionComparison::State::up_to_date:
            c.latest = pack.version;
            c.status = kUpToDate;
            break;
        case PackVersionComparison::State::not_comparable:
            c.latest = kNoLatest;
            c.status = kNotChecked;
            break;
    }
    // Runs after the comparison and may replace its status while `latest` stays. A pack with a
    // newer 1.3.0 and a moved tag shows latest 1.3.0 and status "repointed".
    switch (integrity.state) {
        case PackTagIntegrity::State::intact:
            break;
        case PackTagIntegrity::State::repointed:
            c.status = "repointed";
            break;
        case PackTagIntegrity::State::tag_missing:
            c.status = "tag missing";
            break;
        case PackTagIntegrity::State::unverifiable:
            // A tag that could not be verified replaces even "up to date" with an error, and the
            // reason says why.
            c.status = kError;
            c.reason = fmt::format("could not verify the tag {}: {}", pack.version, integrity.detail);
            break;
    }
    return c;
}

Classification classify_pack(const PackProvenance& pack, const OutdatedTransport& transport, PackCache& pack_cache) {
    // Capabilities with the same registry, version and digest share one check.
    const std::string key = fmt::format("{}:{}@{}", *pack.registry, pack.version, pack.digest);
    auto it = pack_cache.find(key);
    // Failures are stored too, so a registry that did not answer is not asked again for the next
    // capability of that pack.
    if (it == pack_cache.end()) it = pack_cache.emplace(key, check_pack(pack, transport.packs)).first;
    Classification c = make(it->second.current, it->second.latest, it->second.status);
    c.reason = it->second.reason;
    return c;
}

// "latest" is present in each row, as null when there is none, while "change" and "latest_release"
// are left out when empty. The reason is not written; it is reported through `failed_checks`.
void write_row(json::Writer& w, const OutdatedRow& row) {
    w.begin_object();
    w.key("id").string(row.id);
    w.key("type").string(type_name(row.type));
    w.key("target").string(row.target);
    w.key("version_scheme").string(version_scheme_name(row.version_scheme));
    w.key("current").string(row.current);
    w.key("latest");
    if (row.latest == kNoLatest) {
        w.null();
    } else {
        w.string(row.latest);
    }
    w.key("status").string(row.status);
    if (row.change) w.key("change").string(*row.change);
    if (row.latest_release) w.key("latest_release").string(*row.latest_release);
    w.end_object();
}

}  // namespace

void OutdatedRow::as_json(json::Writer& w) const { write_row(w, *this); }

// The same fields and the same null rule as `write_row`, so a field added to one belongs in the
// other. nlohmann::json sorts its keys, so their order differs from the written text.
nlohmann::json OutdatedRow::as_json_value() const {
    nlohmann::json v = {{"id", id},           {"type", type_name(type)},
                        {"target", target},   {"version_scheme", version_scheme_name(version_scheme)},
                        {"current", current}, {"status", status}};
    v["latest"] = latest == kNoLatest ? nlohmann::json(nullptr) : nlohmann::json(latest);
    if (change) v["change"] = *change;
    if (latest_release) v["latest_release"] = *latest_release;
    return v;
}

// Tags that are no versions are passed over. Versions compare by number: with 1.2.0 installed and
// the tags 1.9.0, 1.10.0 and "beta", the newest is 1.10.0.
PackVersionComparison compare_pack_versions(std::string_view installed, const std::vector<std::string>& tags) {
    const auto current = semver::parse_version(installed);
    if (!current) return {};
    std::optional<semver::Version> newest;
    for (const std::string& tag : tags) {
        auto version = semver::parse_version(tag);
        if (version && (!newest || *version >= *newest)) newest = std::move(*version);
    }
    // No usable tag gives the same default result as an installed version that does not parse.
    if (!newest) return {};
    if (*newest > *current) return {PackVersionComparison::State::newer, newest->to_string()};
    return {PackVersionComparison::State::up_to_date, {}};
}

// Picks the check by the kind of source. It does not fail: trouble with a source comes back as a
// Classification with status "error".
Classification classify(std::string_view name, const CapabilityLockEntry& entry, const OutdatedTransport& transport,
                        PackCache& pack_cache) {
    if (entry.source.get<LocalSource>() != nullptr) return make(entry.version, kNoLatest, kNotChecked);
    if (const auto* catalog = entry.source.get<CatalogSource>()) {
        // A catalog source with a registry is looked up there; without one, the built-in catalog
        // answers.
        if (catalog->registry) {
            auto server = registry::fetch(*catalog->registry, catalog->id);
            if (!server) return failed(entry.version, kUnavailable, reason_of(server.error()));
            // The registry answered but has no such server, which is told apart from a failed
            // request by "unpublished".
            if (!*server) {
                return failed(entry.version, "unpublished",
                              fmt::format("{} no longer lists {}", *catalog->registry, catalog->id));
            }
            return compare_texts(entry.version, (*server)->version);
        }
        auto manifest = catalog::lookup(catalog->id);
        if (!manifest) return failed(entry.version, kUnavailable, reason_of(manifest.error()));
        if (!*manifest) {
            return failed(entry.version, kUnavailable, fmt::format("the catalog no longer has {}", catalog->id));
        }
        return compare_texts(entry.version, (*manifest)->version);
    }
    if (const auto* pack = entry.source.get<PackProvenance>()) {
        if (!pack->registry) return make(entry.version, kNoLatest, kNotChecked);
        return classify_pack(*pack, transport, pack_cache);
    }
    // Git is the one kind left here. The pointer is not tested, so a new kind of source needs its
    // own branch above this line.
    const auto& git = *entry.source.get<GitSource>();
    return git.tag ? classify_release(name, entry, git) : classify_commit(name, entry, git);
}

// Appends to `rows`, so several lockfiles can be gathered into one list with a shared
// `pack_cache`.
void collect_rows(const Lockfile& lockfile, const OutdatedTransport& transport, PackCache& pack_cache,
                  std::vector<OutdatedRow>& rows) {
    for (const auto& [name, entry] : lockfile.capabilities) {
        // Once per capability and before the loop over targets, so an install in three harnesses
        // costs one lookup.
        Classification c = classify(name, entry, transport, pack_cache);
        std::optional<std::string> change;
        std::string status = c.status;
        constexpr std::string_view open = "outdated (";
        // Eleven is the ten characters of "outdated (" plus the closing bracket. From "outdated
        // (minor)", 16 characters long, substr(10, 5) takes "minor".
        if (status.size() >= 11 && status.starts_with(open) && status.ends_with(")")) {
            change = status.substr(open.size(), status.size() - open.size() - 1);
            status = kOutdated;
        }
        for (const auto& [harness, target] : entry.targets) {
            rows.push_back(OutdatedRow{name, harness, c.current, c.latest, status, change, c.latest_release,
                                       entry.source.get<GitSource>() != nullptr, entry.version_scheme, entry.type,
                                       c.reason});
        }
    }
}

void sort_outdated_rows(std::vector<OutdatedRow>& rows) {
    // Stable, so rows with the same id keep the order in which they were collected.
    std::stable_sort(rows.begin(), rows.end(), [](const OutdatedRow& a, const OutdatedRow& b) { return a.id < b.id; });
}

// Gives at most one note per capability, in row order. Capabilities that already follow releases
// (the semver scheme), failed checks and repositories without releases get none.
std::vector<std::string> release_hints(const std::vector<OutdatedRow>& rows) {
    std::vector<std::string> hints;
    std::set<std::string> seen;
    for (const OutdatedRow& row : rows) {
        if (!row.from_git || row.status == kError || row.version_scheme == VersionScheme::semver ||
            !row.latest_release) {
            continue;
        }
        // Comes after the filter, so a skipped row does not use up the id.
        if (!seen.insert(row.id).second) continue;
        const std::string& release = *row.latest_release;
        const auto version = semver::parse_version(release);
        // Release 1.4.2 gives the range "^1.4"; a text that does not parse is used as it is.
        const std::string range = version ? fmt::format("^{}.{}", version->major, version->minor) : release;
        hints.push_back(fmt::format(
            "note: {} follows a commit, but its repository publishes releases (newest {}); 'vorn update {}@{}' "
            "pins one",
            row.id, release, row.id, range));
    }
    return hints;
}

std::vector<std::string> failed_checks(const std::vector<OutdatedRow>& rows) {
    std::vector<std::string> lines;
    std::set<std::string> seen;
    for (const OutdatedRow& row : rows) {
        // The order of the two tests matters: the id is noted only for an error row, so an earlier
        // good row with the same id does not hide the failure.
        if (row.status != kError || !seen.insert(row.id).second) continue;
        lines.push_back(fmt::format("could not check {}: {}", row.id, row.reason));
    }
    return lines;
}

std::string outdated_rows_json(const std::vector<OutdatedRow>& rows) {
    json::Writer w;
    w.begin_array();
    for (const OutdatedRow& row : rows) row.as_json(w);
    w.end_array();
    return w.take();
}

Result<nlohmann::json> project_outdated_json(const std::filesystem::path& root, const OutdatedTransport& transport) {
    // A lockfile that cannot be read ends the call with its error; when there is none, the result
    // is an empty array.
    auto lockfile = VORN_TRY(read_optional_lockfile(project_lockfile(root)));
    std::vector<OutdatedRow> rows;
    // Lives for this call alone, so a later call asks the registries again.
    PackCache pack_cache;
    if (lockfile) collect_rows(*lockfile, transport, pack_cache, rows);
    sort_outdated_rows(rows);
    nlohmann::json array = nlohmann::json::array();
    for (const OutdatedRow& row : rows) array.push_back(row.as_json_value());
    return array;
}

}  // namespace vorn
