// The lockfile at scale: 2,000 capabilities installed into 5 harnesses
// (10,000 records). Times reading (text to rows to merged entries),
// rendering and writing schema 3, and the checks over a real project tree
// with hook registrations, MCP entries and permission rules in the shared
// harness files. Each figure is the best of several runs on a warm page cache.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/report/check.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/json_writer.h"
#include "vorn-core/util/temp_folder.h"
#include "vorn-core/util/text_file.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

namespace {

// Builds a project tree and its lockfile, writes the lockfile once and keeps its text, then times
// each stage of handling it through `best_ms`. Later stages reuse what earlier ones leave behind:
// the parsed rows feed the merge, the rendered text is compared with the text on disk, and the
// number of rows is the number of results the checks must give. The figures are printed last, so a
// failed comparison or check ends the run with status 1 and no figures. A last pass over a
// stripped copy of the entries gives the time the checks are divided by.
constexpr int kCapabilities = 2000;
// The kinds take consecutive index ranges from 0, so these three counts must add up to less than
// `kCapabilities` for skills to remain: 150 + 150 + 100 = 400 leaves 1,600 skills.
constexpr int kHooks = 150;     // capabilities 0..149 are hooks
constexpr int kServers = 150;   // 150..299 MCP servers
constexpr int kPolicies = 100;  // 300..399 policies; the rest skills
constexpr int kRuns = 5;

// One row per harness. `servers_key` is the top-level key its JSON configuration keeps servers
// under; for codex the table name is written straight into the TOML text instead.
struct Harness {
    const char* id;
    const char* folder;
    const char* hooks;  // hook settings file, or nullptr
    const char* mcp;    // MCP configuration file
    const char* servers_key;
};

// Four of the five rows take hooks and all five take servers. The report in `main` repeats these
// numbers as `kHooks * 4` and `kServers * 5`, so a change to this table must be carried over
// there.
constexpr Harness kHarnesses[] = {
    {"claude", ".claude", ".claude/settings.json", ".mcp.json", "mcpServers"},
    {"codex", ".codex", ".codex/hooks.json", ".codex/config.toml", "mcp_servers"},
    {"cursor", ".cursor", ".cursor/hooks.json", ".cursor/mcp.json", "mcpServers"},
    {"open-agents", ".agents", ".agents/hook.json", ".agents/mcp.json", "mcpServers"},
    {"opencode", ".opencode", nullptr, ".opencode/opencode.json", "mcp"},
};

// A failed write aborts at once, since a missing file would only show up later as a wrong hash or
// a failed check.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    if (!vorn::write_text_file(path, text)) std::abort();
}

// The index is part of the name, so names stay distinct although there are only seven teams: 8
// gives "team-1/capability-0008". The slash adds a folder level to every installed path.
std::string name_of(int i) { return fmt::format("team-{}/capability-{:04d}", i % 7, i); }

// Builds the project tree and its lockfile in memory.
vorn::Lockfile make_project(const fs::path& root) {
    vorn::Lockfile lockfile;
    // The shared files are collected in memory by path and written once after the loop, because
    // many capabilities add to the same file. Hook files and MCP files are written from separate
    // maps, so no path may be in both, or the second write would replace the first.
    std::map<std::string, Json> hook_files;
    std::map<std::string, Json> mcp_files;
    std::string codex_toml;
    Json claude_settings = Json::object();
    for (int i = 0; i < kCapabilities; ++i) {
        const std::string name = name_of(i);
        // Each bound is the sum of the counts before it: 149 is the last hook, 150 to 299 are
        // servers, 300 to 399 policies, and 400 onwards skills.
        const vorn::CapabilityType type = i < kHooks                          ? vorn::CapabilityType::hook
                                          : i < kHooks + kServers             ? vorn::CapabilityType::mcp_server
                                          : i < kHooks + kServers + kPolicies ? vorn::CapabilityType::policy
                                                                              : vorn::CapabilityType::skill;
        vorn::CapabilityLockEntry& entry = lockfile.capabilities[name];
        entry.type = type;
        entry.version = fmt::format("1.{}.0", i % 13);
        entry.description = fmt::format("Capability number {} of the benchmark", i);
        entry.source = vorn::GitSource{"https://example.com/team/capabilities.git", name,
                                       "0123456789abcdef0123456789abcdef01234567", "v1.0.0", "^1"};
        entry.version_scheme = vorn::VersionScheme::semver;
        for (const Harness& h : kHarnesses) {
            const std::string installed = fmt::format("{}/{}s/{}", h.folder, vorn::type_name(type), name);
            // Both files have to be on disk before `hash_tree` runs below, as the recorded hash
            // covers the tree as it is then. The report counts two files per tree on the strength
            // of these two writes.
            write(root / installed / "SKILL.md",
                  fmt::format("---\nname: {}\n---\n# {}\n\nDoes thing {}.\n", name, name, i));
            write(root / installed / "vorn.toml", fmt::format("id = \"{}\"\nversion = \"{}\"\n", name, entry.version));
            vorn::TargetLockEntry& t = entry.targets[h.id];
            t.installed_path = installed;
            t.sha256 = vorn::hash_tree(root / installed).value();
            // A harness without a hook settings file still gets the tree and the record of a hook,
            // just no registration, so the total stays at 2,000 x 5 = 10,000 records.
            if (type == vorn::CapabilityType::hook && h.hooks != nullptr) {
                const Json hook = {{"type", "command"}, {"command", fmt::format("sh {}/run.sh", installed)}};
                Json fragment = {
                    {"hooks", {{"PreToolUse", Json::array({{{"matcher", "Bash"}, {"hooks", Json::array({hook})}}})}}}};
                t.managed_hooks = vorn::managed_hooks_from_fragment(h.hooks, fragment).value();
                // The group added to the shared file is the very one in the fragment the record
                // was made from, so the two agree. Indexing a null JSON value creates the objects
                // on the way, and `push_back` turns the null at the end into an array.
                hook_files[h.hooks]["hooks"]["PreToolUse"].push_back(fragment["hooks"]["PreToolUse"][0]);
            }
            if (type == vorn::CapabilityType::mcp_server) {
                const Json server = {{"command", "npx"}, {"args", {"-y", fmt::format("@team/server-{}", i)}}};
                t.managed_mcp_entry = vorn::ManagedMcpEntry{h.mcp, vorn::managed_mcp_entry_baseline(server).value()};
                // Codex keeps its servers in TOML, written by hand here. Command and arguments
                // must say the same as `server`, from which the baseline was taken. The name is
                // quoted because a bare TOML key cannot hold a slash.
                if (std::string_view(h.id) == "codex") {
                    codex_toml += fmt::format(
                        "[mcp_servers.\"{}\"]\ncommand = \"npx\"\nargs = [\"-y\", "
                        "\"@team/server-{}\"]\n\n",
                        name, i);
                } else {
                    mcp_files[h.mcp][h.servers_key][name] = server;
                }
            }
            // Each policy gives claude two deny rules, 200 in all, entered both in the record and
            // in the settings that are written.
            if (type == vorn::CapabilityType::policy && std::string_view(h.id) == "claude") {
                for (const std::string& rule : {fmt::format("Bash(rm-{}:*)", i), fmt::format("Read(secret-{})", i)}) {
                    t.managed_permissions.push_back({".claude/settings.json", "deny", rule});
                    claude_settings["permissions"]["deny"].push_back(rule);
                }
            }
            if (type == vorn::CapabilityType::policy) {
                t.unenforced_rules.push_back({3, "write .env", "this agent does not enforce this kind of rule"});
            }
        }
    }
    // The claude settings file holds hooks and permissions together. `update` replaces whole
    // top-level keys, which loses nothing here because one side has just "hooks" and the other
    // just "permissions". It has to happen before the files are written below.
    hook_files[".claude/settings.json"].update(claude_settings);
    for (const auto& [path, value] : hook_files) write(root / path, vorn::json::to_pretty(value) + "\n");
    for (const auto& [path, value] : mcp_files) write(root / path, vorn::json::to_pretty(value) + "\n");
    write(root / ".codex/config.toml", codex_toml);
    return lockfile;
}

// The start value is larger than any real time, so the first run replaces it. Everything inside
// `run` is timed, including copies it makes.
double best_ms(const std::function<void()>& run) {
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    // No home folder: the checks hash every tree, as the trees-only figure
    // they are compared with does (no tree-hash memo in the user cache).
    ::unsetenv("HOME");
    auto tmp = vorn::TempFolder::create(fs::temp_directory_path(), "vorn-lockfile-bench-");
    if (!tmp) {
        std::fprintf(stderr, "%s\n", tmp.error().message.c_str());
        return 1;
    }
    const fs::path root = tmp->path();
    const auto setup_start = Clock::now();
    const vorn::Lockfile lockfile = make_project(root);
    const double setup_s = std::chrono::duration<double>(Clock::now() - setup_start).count();
    const fs::path path = vorn::project_lockfile(root);
    if (!vorn::write_lockfile_at(path, lockfile)) return 1;
    const std::string text = vorn::read_text_file(path).value();

    std::size_t records = 0;
    std::vector<vorn::Row> rows;
    const double parse_ms = best_ms([&] { rows = vorn::read_v3_rows(text).value(); });
    records = rows.size();
    // The merge consumes its rows, so each run needs a fresh copy. That copy falls inside the
    // timing; `copy_ms` measures it alone and the report subtracts it, so 30 ms with a 10 ms copy
    // is shown as 20 ms.
    const double merge_ms = best_ms([&] {
        auto copy = rows;
        if (!vorn::merge_rows(std::move(copy), 3, path)) std::abort();
    });
    const double copy_ms = best_ms([&] { auto copy = rows; });
    const double read_ms = best_ms([&] {
        if (!vorn::read_lockfile_at(path)) std::abort();
    });
    std::string rendered;
    const double render_ms = best_ms([&] { rendered = vorn::render_lockfile(lockfile).value(); });
    const double write_ms = best_ms([&] {
        if (!vorn::write_lockfile_at(path, lockfile)) std::abort();
    });
    // Checks both directions: memory renders to the text on disk, and the disk reads back to the
    // entries in memory.
    if (rendered != text || vorn::read_lockfile_at(path).value().capabilities != lockfile.capabilities) {
        std::fprintf(stderr, "round trip differs\n");
        return 1;
    }
    vorn::CheckOutcome outcome;
    const double check_ms =
        best_ms([&] { outcome = vorn::run_checks(root, vorn::CheckSelection::project_only).value(); });
    // Requires one result per record, so the time printed belongs to checks that covered the whole
    // lockfile and passed.
    if (!outcome.valid || outcome.results.size() != records) {
        std::fprintf(stderr, "checks not clean: %zu results\n", outcome.results.size());
        for (const auto& r : outcome.results) {
            if (r.status != "ok")
                std::fprintf(stderr, "  %s %s %s\n", r.id.c_str(), r.target.c_str(), r.files.at(0).c_str());
        }
        return 1;
    }

    // The same checks with the shared-file entries left out: the tree hashes alone.
    auto trees_only = lockfile.capabilities;
    // This is a copy, so `lockfile` keeps its entries. Paths and hashes stay, which leaves the
    // same number of trees to hash.
    for (auto& [name, entry] : trees_only) {
        for (auto& [id, t] : entry.targets) {
            t.managed_hooks.clear();
            t.managed_mcp_entry.reset();
            t.managed_permissions.clear();
        }
    }
    // The result lists are made anew inside each run so that they do not grow from one run to the
    // next.
    const double trees_ms = best_ms([&] {
        std::vector<vorn::CheckResult> results;
        std::vector<vorn::PolicyGap> gaps;
        vorn::check_lockfile(root, trees_only, results, gaps);
    });

    std::printf(
        "lockfile_bench: %d capabilities x %zu harnesses = %zu records, %.1f MB of schema-3 JSON "
        "(setup %.1f s)\n",
        kCapabilities, std::size(kHarnesses), records, text.size() / 1e6, setup_s);
    std::printf("  read_lockfile_at (read, peek, parse, rows, merge)  %8.1f ms\n", read_ms);
    std::printf("    of which parse to rows                           %8.1f ms\n", parse_ms);
    std::printf("    of which merge rows (copy of rows subtracted)    %8.1f ms\n", std::max(0.0, merge_ms - copy_ms));
    std::printf("  render_lockfile                                    %8.1f ms\n", render_ms);
    std::printf("  write_lockfile_at                                  %8.1f ms\n", write_ms);
    std::printf("  run_checks (%zu targets, %d hooks, %d MCP entries)  %8.1f ms\n", outcome.results.size(), kHooks * 4,
                kServers * 5, check_ms);
    std::printf("    of which tree hashes (%zu trees, %zu files)     %8.1f ms\n", outcome.results.size(),
                outcome.results.size() * 2, trees_ms);
    std::printf("  read + write (target at most 100 ms)               %8.1f ms\n", read_ms + write_ms);
    // With 120 ms for the checks and 100 ms for the trees this prints 1.20. The targets are for
    // the reader and do not change the exit status.
    std::printf("  checks / tree hashes (target at most 1.5)          %8.2f\n", check_ms / trees_ms);
    return 0;
}
