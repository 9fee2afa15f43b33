/*
 * Compares the capabilities recorded in the project and global lockfiles with their upstreams and
 * prints one table or JSON list for both. Rows from the two scopes gather in one vector, which is
 * sorted before hints and failures are derived from it. Pack checks reach collect_rows as
 * callbacks inside the transport, and one PackCache serves both scopes. A lockfile error ends the
 * command before anything is printed, while a failed check is reported after the rows.
 */
#include "vorn-cli/commands/outdated.h"

#include <cstdio>

#include <fmt/format.h>

#include "vorn-cli/commands/mod.h"
#include "vorn-cli/display.h"
#include "vorn-core/lock/resolver.h"
#include "vorn-core/model/manifest.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/oci/tag_resolution.h"
#include "vorn-core/report/outdated.h"

namespace vorn::cli {

namespace {

void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

std::string table(const std::vector<OutdatedRow>& rows) {
    std::vector<std::vector<std::string>> cells;
    for (const OutdatedRow& row : rows) {
        std::string current = row.current;
        // A git row with a declared version is marked as such: "1.2.0" is shown as "1.2.0
        // (declared)".
        if (row.from_git && row.version_scheme == VersionScheme::declared) current += " (declared)";
        std::string status = style_outdated_status(row.status);
        if (row.change) status = fmt::format("{} ({})", status, *row.change);
        cells.push_back(
            {row.id, std::string(type_name(row.type)), row.target, std::move(current), row.latest, std::move(status)});
    }
    return render_table({"ID", "TYPE", "AGENT", "CURRENT", "LATEST", "STATUS"}, cells);
}

}  // namespace

PackTagIntegrity verify_pack_tag(const PackProvenance& source, const std::string& registry,
                                 const oci::OciTransferOptions& options) {
    const std::string reference = fmt::format("{}:{}", registry, source.version);
    auto resolved = block_on_oci([&] { return oci::resolve_pack_tag(reference, options); });
    // The answer has two layers: an error means the registry could not tell, while a successful
    // but empty answer means the tag does not exist.
    if (!resolved) return {PackTagIntegrity::State::unverifiable, resolved.error().message};
    if (!*resolved) return {PackTagIntegrity::State::tag_missing, {}};
    const std::string& layer = (*resolved)->layer_digest;
    // The recorded digest has no algorithm prefix but the layer digest does, so a recorded "ab12"
    // is intact only against "sha256:ab12". Otherwise the layer found now is returned with the
    // repointed state.
    if (layer == "sha256:" + source.digest) return {PackTagIntegrity::State::intact, {}};
    return {PackTagIntegrity::State::repointed, layer};
}

Status cmd_outdated(const std::filesystem::path& root, bool plain_http, std::span<const std::filesystem::path> ca_file,
                    bool json) {
    // A pack installed from a plain-HTTP registry is checked over plain HTTP
    // without being told again.
    auto options = [&](const PackProvenance& source) {
        return oci::OciTransferOptions{plain_http || source.plain_http, {ca_file.begin(), ca_file.end()}};
    };
    PackRegistryChecks packs;
    // Both callbacks capture locals of this function by reference, so `packs` and the transport it
    // moves into must not outlive the call.
    packs.list_versions = [&](const PackProvenance& source, const std::string& registry) {
        return block_on_oci([&] { return oci::list_pack_versions(registry, options(source)); });
    };
    packs.verify_tag = [&](const PackProvenance& source, const std::string& registry) {
        return verify_pack_tag(source, registry, options(source));
    };
    const OutdatedTransport transport{plain_http, {ca_file.begin(), ca_file.end()}, std::move(packs)};
    PackCache pack_cache;
    std::vector<OutdatedRow> rows;
    // An empty answer means there is no lockfile to read, and the scope is skipped without an
    // error.
    if (auto project = VORN_TRY(read_optional_lockfile(project_lockfile(root)))) {
        collect_rows(*project, transport, pack_cache, rows);
    }
    // Without a home folder the global scope is left out and the project rows are still reported.
    if (auto home = home_folder()) {
        if (auto global = VORN_TRY(read_optional_lockfile(global_lockfile(*home)))) {
            collect_rows(*global, transport, pack_cache, rows);
        }
    }
    sort_outdated_rows(rows);
    if (rows.empty()) {
        write_out(json ? "[]\n" : "no capabilities installed\n");
        return {};
    }
    const std::vector<std::string> hints = release_hints(rows);
    const std::vector<std::string> failures = failed_checks(rows);
    write_out((json ? outdated_rows_json(rows) : table(rows)) + "\n");
    for (const std::string& hint : hints) err_line(hint);
    // Every row is shown; a check that could not be made still fails the run.
    for (const std::string& failure : failures) err_line("error: " + failure);
    if (!failures.empty()) exit_failed();
    return {};
}

}  // namespace vorn::cli
