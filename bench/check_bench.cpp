// `vorn check` over MCP servers registered in shared MCP configuration files:
// 300 servers installed for three harnesses (900 lock records), each with a
// one-file tree and an entry in its harness's MCP file, so that every record
// asks about an entry of one of three large shared files. The trees are left
// to age past the tree-hash memo's racy window first, and the first run,
// which finds the memo empty, is shown on its own. Prints the median, mean
// and 95th percentile of 21 runs after it (target: median at most 60 ms).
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
    const char* mcp_config;
};

constexpr Harness kHarnesses[] = {
    {"claude", ".claude", ".mcp.json"},
    {"cursor", ".cursor", ".cursor/mcp.json"},
    {"open-agents", ".agents", ".agents/mcp.json"},
};

bool build_project(const fs::path& project, int count) {
    vorn::Lockfile lockfile;
    std::vector<Json> mcp_files(std::size(kHarnesses), Json{{"mcpServers", Json::object()}});
    for (int i = 0; i < count; ++i) {
        const std::string name = "srv-" + std::to_string(1000 + i);
        vorn::CapabilityLockEntry& entry = lockfile.capabilities[name];
        entry.type = vorn::CapabilityType::mcp_server;
        entry.version = "1.0.0";
        entry.description = "Benchmark server " + name + ".";
        entry.source = vorn::LocalSource{"servers/" + name};
        for (std::size_t h = 0; h < std::size(kHarnesses); ++h) {
            const Harness& harness = kHarnesses[h];
            const std::string installed = std::string(harness.folder) + "/mcp-servers/" + name;
            write(project / installed / "server.toml",
                  "id = \"" + name + "\"\nversion = \"1.0.0\"\ntype = \"mcp-server\"\n");
            vorn::TargetLockEntry& target = entry.targets[harness.id];
            target.installed_path = installed;
            auto hash = vorn::hash_tree(project / installed);
            if (!hash) return false;
            target.sha256 = *hash;
            Json server_entry = {{"command", "npx"}, {"args", {"-y", name, "--port", std::to_string(8000 + i)}}};
            mcp_files[h]["mcpServers"][name] = server_entry;
            auto baseline = vorn::managed_mcp_entry_baseline(server_entry);
            if (!baseline) return false;
            target.managed_mcp_entry = vorn::ManagedMcpEntry{harness.mcp_config, *baseline};
        }
    }
    for (std::size_t h = 0; h < std::size(kHarnesses); ++h)
        write(project / kHarnesses[h].mcp_config, vorn::json::to_pretty(mcp_files[h]));
    write(project / "vorn.config.json", R"({"agents":["open-agents","claude","cursor"],"defaultAgent":"claude"})"
                                        "\n");
    return static_cast<bool>(vorn::write_lockfile(project, lockfile));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
    const int count = argc > 2 ? std::atoi(argv[2]) : 300;
    constexpr int kRuns = 21;

    const bench::Scratch scratch = bench::make_scratch("check-bench");
    if (scratch.root.empty()) return 1;
    const fs::path& root = scratch.root;
    const fs::path& project = scratch.project;
    const std::vector<std::string>& env = scratch.env;

    int status = 0;
    if (!build_project(project, count)) {
        std::fprintf(stderr, "check_bench: could not build the project\n");
        status = 1;
    }
    if (status == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        const double first = bench::run_once({vorn, "check"}, project, env);
        if (first < 0) status = 1;
        std::printf("vorn check, first run (tree-hash memo empty)   %6.1f ms\n", first / 1000.0);
    }
    std::vector<double> samples;
    for (int i = 0; status == 0 && i < kRuns; ++i) {
        // A clean project: `vorn check` exits 0 only when every record is ok.
        const double us = bench::run_once({vorn, "check"}, project, env);
        if (us < 0) {
            std::fprintf(stderr, "check_bench: 'vorn check' failed or found drift\n");
            status = 1;
            break;
        }
        samples.push_back(us / 1000.0);
    }
    if (status == 0) {
        const bench::Stats s = bench::stats(samples);
        std::printf("vorn check   (%d MCP servers x 3 harnesses)   median %6.1f ms   mean %6.1f ms   p95 %6.1f ms\n",
                    count, s.median, s.mean, s.p95);
    }
    std::error_code ec;
    if (std::getenv("CHECK_BENCH_KEEP") == nullptr) fs::remove_all(root, ec);
    return status;
}
