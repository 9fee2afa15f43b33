/*
 * Sets up the lockfile, configuration, capability folders and a guide skill for a project, or just
 * the lockfile and configuration for the global scope. In a project, the harnesses found on disk
 * and those named in the lockfile are merged into the configured agents before the folders are
 * made. The guide is then written for open-agents and installed from there for the detected
 * harnesses. Running it again is meant to add what is absent: existing agents, folders and guide
 * are kept.
 */
#include "vorn-cli/commands/init.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "vorn-cli/adapter.h"
#include "vorn-cli/commands/add.h"
#include "vorn-cli/commands/cli_guide.h"
#include "vorn-cli/commands/mod.h"
#include "vorn-cli/display.h"
#include "vorn-cli/lifecycle/add_missing_targets.h"
#include "vorn-core/harness/adapter.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/model/config.h"
#include "vorn-core/model/paths.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/scope_journal.h"
#include "vorn-core/util/text_file.h"

namespace fs = std::filesystem;

namespace vorn::cli {

namespace {

// Whether anything is at `path`, a dangling link included.
bool entry_exists(const fs::path& path) {
    // A query that fails for another reason sets the error code without reporting not_found, so
    // both tests are needed. Such a path counts as absent.
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

Status create_folder(const fs::path& path) { return journal_create_folders(path); }

Status init_global() {
    const fs::path home = VORN_TRY(home_dir());
    VORN_TRY(init_lockfile_at(global_lockfile(home)));
    // The configuration itself is not used; the call makes a global configuration that cannot be
    // read fail the command before success is printed.
    VORN_TRY(read_global_config(home));
    std::fputs("initialized global Vorn state\n", stdout);
    return {};
}

// The harnesses besides open-agents that take skills and are present.
std::vector<AdapterKind> detected_harnesses(const fs::path& root) {
    std::vector<AdapterKind> found;
    // This order is also the order in which new harnesses are appended to the agents and handed to
    // the guide installation.
    for (AdapterKind kind : {AdapterKind::claude, AdapterKind::cursor, AdapterKind::opencode}) {
        const AgentAdapter& adapter = adapter_for(kind);
        if (adapter.supports(CapabilityType::skill) && adapter.detect(root)) found.push_back(kind);
    }
    return found;
}

// Appends at the end and skips ids already present, so the user's order survives repeated runs:
// with claude and cursor listed, adding claude changes nothing.
void register_agent(VornConfig& config, std::string_view id) {
    if (std::find(config.agents.begin(), config.agents.end(), id) == config.agents.end())
        config.agents.emplace_back(id);
}

// Writes the guide skill into .agents/skills and records it for open-agents,
// keeping the records of the other harnesses' copies that are still there.
Status write_guide(const fs::path& root, const fs::path& folder) {
    VORN_TRY(create_folder(folder));
    VORN_TRY(write_text_file(folder / "SKILL.md", cli_guide_skill_md()));
    // The folder is stored only after SKILL.md is written, because the digest recorded below must
    // describe the finished content.
    const std::string digest = VORN_TRY(store_tree(VORN_TRY(home_dir()), folder));

    auto read = require_lockfile(root);
    Lockfile lockfile = read ? std::move(*read) : Lockfile{};
    CapabilityLockEntry entry;
    entry.type = CapabilityType::skill;
    entry.version = std::string(kCliGuideVersion);
    entry.version_scheme = VersionScheme::declared;
    entry.description = std::string(kCliGuideDescription);
    entry.source = LocalSource{};
    // Copies recorded for other harnesses stay recorded while they are there;
    // the ones that are gone are installed again from the new guide.
    if (auto old = lockfile.capabilities.find(std::string(kCliGuideId)); old != lockfile.capabilities.end())
        for (const auto& [harness, recorded] : old->second.targets) {
            // The old open-agents record must be skipped: emplace leaves an existing key alone, so
            // a copied record would win over the new one below and keep the old digest.
            if (harness == "open-agents") continue;
            // A recorded path that fails the scope check is dropped in the same way as one whose
            // copy is gone.
            auto path = require_scoped_path(root, recorded.installed_path);
            if (path && entry_exists(*path)) entry.targets.emplace(harness, recorded);
        }
    TargetLockEntry target;
    target.installed_path = ".agents/skills/vorn-cli-guide";
    target.sha256 = digest;
    target.ownership = TargetOwnership::generated;
    entry.targets.emplace("open-agents", std::move(target));
    lockfile.capabilities.insert_or_assign(std::string(kCliGuideId), std::move(entry));
    return write_lockfile(root, lockfile);
}

Status init_project(const fs::path& root) {
    // Detection comes before anything is created, so its result cannot depend on what this run
    // adds.
    const std::vector<AdapterKind> detected = detected_harnesses(root);
    const fs::path lock_path = VORN_TRY(init_lockfile(root));
    // Must be asked before read_config, which writes a default file when none exists and would
    // make the answer true on each run.
    const bool had_config = entry_exists(project_config(root));
    VornConfig config = VORN_TRY(read_config(root));

    const Lockfile existing = VORN_TRY(read_lockfile_at(lock_path));
    std::set<std::string> lock_harnesses;
    for (const auto& [name, entry] : existing.capabilities)
        for (const auto& [harness, target] : entry.targets) lock_harnesses.insert(harness);

    register_agent(config, "open-agents");
    for (AdapterKind kind : detected) register_agent(config, adapter_id(kind));
    for (const std::string& id : lock_harnesses) register_agent(config, id);
    // Only a configuration created by this run has its default replaced, and only if the lockfile
    // does not mention that default. The set is sorted, so harnesses cursor and claude in the
    // lockfile make claude the default.
    if (!had_config && !lock_harnesses.empty() && !lock_harnesses.contains(config.default_agent))
        config.default_agent = *lock_harnesses.begin();
    VORN_TRY(write_config(root, config));

    for (std::string_view sub : {".agents/skills", ".agents/tools", ".agents/hooks"}) {
        const fs::path folder = root / sub;
        // Anything already at the path is left alone, including a plain file or a dangling link.
        if (!entry_exists(folder)) VORN_TRY(create_folder(folder));
    }
    std::fputs(fmt::format("initialized {}\n", relative_or_absolute_fs(lock_path, root)).c_str(), stdout);
    std::fputs(
        "scaffolded .agents/ — place your capabilities here:\n"
        "  .agents/skills/\n"
        "  .agents/tools/\n"
        "  .agents/hooks/\n",
        stdout);

    const fs::path guide = root / ".agents" / "skills" / std::string(kCliGuideId);
    // An existing guide ends the run, so local edits are not overwritten. A harness detected on
    // such a later run is registered above but gets no copy here.
    if (entry_exists(guide)) return {};
    VORN_TRY(write_guide(root, guide));
    if (!detected.empty()) {
        std::vector<std::string> ids;
        for (AdapterKind kind : detected) ids.emplace_back(adapter_id(kind));
        // Runs after write_guide because it installs from the guide folder created there.
        VORN_TRY(add_targets_from_installed_dir(root, false, guide, ids, &terminal_progress()));
    }
    return {};
}

}  // namespace

Status cmd_init(const fs::path& root, const cmd::Init& init) {
    print_init_banner();
    // Pushes out buffered text before the setup starts, so it is not held back while the work
    // runs.
    std::fflush(stdout);
    return init.global ? init_global() : init_project(root);
}

}  // namespace vorn::cli
