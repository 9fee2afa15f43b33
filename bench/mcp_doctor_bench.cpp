// `vorn mcp doctor` over 20 stdio servers against this benchmark's own
// spawn-and-handshake of the same 20 servers: the difference is what the
// doctor adds (its start-up, the lockfile, the probes' bookkeeping, the
// output). Each server is a small sh script that answers `initialize` and
// `tools/list` and then stays silent until it is killed, as real servers do.
// Prints the medians of both and the difference per server; the goal is at
// most 10 ms per server. Exits 1 when a run fails.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/spawn.h"

namespace fs = std::filesystem;

namespace {

constexpr int kServers = 20;

const char* const kServerScript =
    "IFS= read -r l; echo '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"2024-11-05\"}}'; "
    "IFS= read -r l; IFS= read -r l; "
    "echo '{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{\"tools\":[{\"name\":\"echo\"},{\"name\":\"add\"}]}}'; "
    "exec sleep 30";

const char* const kMessages =
    "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{},\"clientInfo\":"
    "{\"name\":\"vorn-mcp-doctor\",\"version\":\"0.14.0\"},\"protocolVersion\":\"2024-11-05\"}}\n";
const char* const kRest =
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\",\"params\":{}}\n"
    "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\",\"params\":{}}\n";

// Reads from `fd` until `lines` line feeds have arrived; false on end or error.
bool read_lines(int fd, int lines) {
    char buf[4096];
    while (lines > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) lines -= buf[i] == '\n';
    }
    return true;
}

bool write_text(int fd, const char* text) {
    std::string_view rest(text);
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One server started with pipes in its own process group, the handshake
// written and read, the group killed and the child reaped.
bool spawn_and_handshake() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> args = {"sh", "-c", kServerScript};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, "sh", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    bool ok = rc == 0 && write_text(in[1], kMessages) && read_lines(out[0], 1) && write_text(in[1], kRest) &&
              read_lines(out[0], 1);
    if (rc == 0) {
        ::kill(-pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(in[1]);
    ::close(out[0]);
    return ok;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string vorn = bench::vorn_path(argc, argv);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    ::signal(SIGPIPE, SIG_IGN);

    char pattern[] = "/tmp/vorn-doctor-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    const fs::path project = root / "project";
    const fs::path home = root / "home";
    fs::create_directories(project);
    fs::create_directories(home);
    nlohmann::json records = nlohmann::json::array();
    for (int i = 0; i < kServers; ++i) {
        records.push_back({{"name", "server-" + std::to_string(100 + i)},
                           {"type", "mcp-server"},
                           {"version", "1.0.0"},
                           {"version_scheme", "declared"},
                           {"target", "claude"},
                           {"installed_path", ""},
                           {"sha256", ""},
                           {"source", {{"kind", "local"}, {"path", "servers"}}},
                           {"server",
                            {{"transport", "stdio"},
                             {"command", "sh"},
                             {"args", {"-c", kServerScript}},
                             {"env", nlohmann::json::object()},
                             {"headers", nlohmann::json::object()}}}});
    }
    std::ofstream(project / "vorn.lock") << nlohmann::json{{"version", 3}, {"capabilities", records}}.dump(2) << "\n";
    const std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_STATE_HOME=" + (home / ".local/state").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
        "NO_COLOR=1",
    };

    int status = 0;
    std::vector<double> own, doctor;
    for (int round = 0; round < rounds && status == 0; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kServers; ++i) {
            if (!spawn_and_handshake()) {
                std::fprintf(stderr, "mcp_doctor_bench: the benchmark's own handshake failed\n");
                status = 1;
                break;
            }
        }
        own.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        const double us = bench::run_once({vorn, "mcp", "doctor", "--json"}, project, env);
        if (us < 0) {
            std::fprintf(stderr, "mcp_doctor_bench: 'vorn mcp doctor' failed with %s\n", vorn.c_str());
            status = 1;
            break;
        }
        doctor.push_back(us / 1000.0);
    }
    if (status == 0) {
        const double a = median(own);
        const double b = median(doctor);
        const double per_server = (b - a) / kServers;
        std::printf("own spawn-and-handshake of %d servers   median %7.1f ms\n", kServers, a);
        std::printf("vorn mcp doctor over %d servers         median %7.1f ms\n", kServers, b);
        std::printf("difference %7.1f ms, %5.2f ms per server (goal: at most 10 ms per server) %s\n", b - a, per_server,
                    per_server <= 10.0 ? "ok" : "OVER");
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
