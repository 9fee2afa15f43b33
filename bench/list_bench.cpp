// `vorn list --json` and `vorn status` over a large project: 500 capabilities
// installed for all five harnesses (2500 lock records), each install a small
// tree of two files; every fifth capability is a hook registered in its
// harness's shared hook settings file and every tenth an MCP server with an
// entry in the shared MCP configuration file, so the drift checks read those
// shared files many times over. The trees are left to age past the tree-hash
// memo's racy window first (as installs that are not brand new are), and the
// first run, which finds the memo empty, is shown on its own. Prints the
// median, mean and 95th percentile of 21 runs of each command after it
// (target: each median at most 50 ms).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/spawn.h"
#include "vorn-core/lock/harness_entry.h"
#include "vorn-core/lock/lockfile.h"
#include "vorn-core/sources/cache.h"
#include "vorn-core/util/json_writer.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Harness {
    const char* id;
    const char* folder;
    const char* hook_settings;  // null: takes no hooks
    const char* mcp_config;
};

constexpr Harness kHarnesses[] = {
    {"open-agents", ".agents-oa", ".agents/hook.json", ".agents/mcp.json"},
    {"claude", ".claude", ".claude/settings.json", ".mcp.json"},
    {"codex", ".agents", ".codex/hooks.json", ".codex/mcp.json"},
    {"cursor", ".cursor", ".cursor/hooks.json", ".cursor/mcp.json"},
    {"opencode", ".opencode", nullptr, ".opencode/mcp.json"},
};

// Builds the project: trees, shared harness files and vorn.lock.
bool build_project(const fs::path& project, int count) {
    vorn::Lockfile lockfile;
    std::vector<Json> hook_files(std::size(kHarnesses), Json{{"hooks", {{"PreToolUse", Json::array()}}}});
    std::vector<Json> mcp_files(std::size(kHarnesses), Json{{"mcpServers", Json::object()}});
    for (int i = 0; i < count; ++i) {
        const std::string name = "cap-" + std::to_string(1000 + i);
        const bool hook = i % 5 == 0;
        const bool server = i % 10 == 3;
        vorn::CapabilityLockEntry& entry = lockfile.capabilities[name];
        entry.type = hook ? vorn::CapabilityType::hook
                          : (server ? vorn::CapabilityType::mcp_server : vorn::CapabilityType::skill);
        entry.version = "1.0.0";
        entry.description = "Benchmark capability " + name + ".";
        entry.source = vorn::LocalSource{"drafts/" + name};
        for (std::size_t h = 0; h < std::size(kHarnesses); ++h) {
            const Harness& harness = kHarnesses[h];
            if (hook && harness.hook_settings == nullptr) continue;
            const std::string installed = std::string(harness.folder) + "/skills/" + name;
            write(project / installed / "SKILL.md", "---\nname: " + name + "\n---\n\n# " + name + "\n");
            write(project / installed / "notes.md", std::string(400, 'x') + "\n");
            vorn::TargetLockEntry& target = entry.targets[harness.id];
            target.installed_path = installed;
            auto hash = vorn::hash_tree(project / installed);
            if (!hash) return false;
            target.sha256 = *hash;
            if (hook) {
                const std::string command = "sh " + installed + "/run.sh";
                Json group = {{"matcher", "Bash"},
                              {"hooks", Json::array({{{"type", "command"}, {"command", command}}})}};
                hook_files[h]["hooks"]["PreToolUse"].push_back(group);
                Json fragment = {{"hooks", {{"PreToolUse", Json::array({group})}}}};
                auto hooks = vorn::managed_hooks_from_fragment(harness.hook_settings, fragment);
                if (!hooks) return false;
                target.managed_hooks = *hooks;
            }
            if (server) {
                Json server_entry = {{"command", "npx"}, {"args", {"-y", name}}};
                mcp_files[h]["mcpServers"][name] = server_entry;
                auto baseline = vorn::managed_mcp_entry_baseline(server_entry);
                if (!baseline) return false;
                target.managed_mcp_entry = vorn::ManagedMcpEntry{harness.mcp_config, *baseline};
            }
        }
    }
    for (std::size_t h = 0; h < std::size(kHarnesses); ++h) {
        if (kHarnesses[h].hook_settings)
            write(project / kHarnesses[h].hook_settings, vorn::json::to_pretty(hook_files[h]));
        write(project / kHarnesses[h].mcp_config, vorn::json::to_pretty(mcp_files[h]));
    }
    return static_cast<bool>(vorn::write_lockfile(project, lockfile));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
    const int count = argc > 2 ? std::atoi(argv[2]) : 500;
    constexpr int kRuns = 21;

    const bench::Scratch scratch = bench::make_scratch("list-bench");
    if (scratch.root.empty()) return 1;
    const fs::path& root = scratch.root;
    const fs::path& project = scratch.project;
    const std::vector<std::string>& env = scratch.env;

    int status = 0;
    if (!build_project(project, count)) {
        std::fprintf(stderr, "list_bench: could not build the project\n");
        status = 1;
    }
    if (status == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        const double first = bench::run_once({vorn, "list", "--json"}, project, env);
        if (first < 0) status = 1;
        std::printf("vorn list --json, first run (tree-hash memo empty)   %6.1f ms\n", first / 1000.0);
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{vorn, "list", "--json"}, std::vector<std::string>{vorn, "status"}}) {
        if (status != 0) break;
        std::vector<double> samples;
        for (int i = 0; i < kRuns; ++i) {
            const double us = bench::run_once(args, project, env);
            if (us < 0) {
                std::fprintf(stderr, "list_bench: 'vorn %s' failed\n", args[1].c_str());
                status = 1;
                break;
            }
            samples.push_back(us / 1000.0);
        }
        if (status != 0) break;
        const bench::Stats s = bench::stats(samples);
        std::printf("vorn %-12s (%d capabilities x 5 harnesses)   median %6.1f ms   mean %6.1f ms   p95 %6.1f ms\n",
                    (args[1] + (args.size() > 2 ? " " + args[2] : "")).c_str(), count, s.median, s.mean, s.p95);
    }
    std::error_code ec;
    if (std::getenv("LIST_BENCH_KEEP") == nullptr) fs::remove_all(root, ec);
    return status;
}
