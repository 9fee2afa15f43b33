// A running `vorn console serve` for the console benchmarks: started on a free
// loopback port with its port read from the first start-up line, and plain
// HTTP/1.1 exchanges over keep-alive connections to it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

// Connects to 127.0.0.1:`port` with Nagle's delay off; -1 on failure.
inline int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends one request and reads its answer (a Content-Length body) into
// `body`; `buffer` keeps what was read past it. The status, or 0 on failure.
inline int exchange(int fd, const std::string& request, std::string& buffer, std::string* body = nullptr) {
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return 0;
        sent += static_cast<std::size_t>(n);
    }
    std::vector<char> chunk(256 * 1024);
    std::size_t head_end = std::string::npos;
    std::size_t total = 0;
    std::size_t scanned = 0;
    for (;;) {
        if (head_end == std::string::npos) {
            const std::size_t from = scanned < 3 ? 0 : scanned - 3;
            head_end = buffer.find("\r\n\r\n", from);
            scanned = buffer.size();
            if (head_end != std::string::npos) {
                std::size_t length = 0;
                const std::size_t at = buffer.find("Content-Length: ");
                if (at != std::string::npos && at < head_end)
                    length = std::strtoul(buffer.c_str() + at + 16, nullptr, 10);
                total = head_end + 4 + length;
            }
        }
        if (head_end != std::string::npos && buffer.size() >= total) {
            const int status = std::atoi(buffer.c_str() + 9);
            if (body != nullptr) body->assign(buffer, head_end + 4, total - head_end - 4);
            buffer.erase(0, total);
            return status;
        }
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
        if (n <= 0) return 0;
        buffer.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

// Starts `vorn console serve --addr 127.0.0.1:0 --data <data>` with `env` and
// reads its port from the first start-up line (waiting up to `wait_ms`).
inline bool start_server(const std::string& vorn, const std::filesystem::path& data, std::vector<std::string> env,
                         pid_t& pid, std::uint16_t& port, int wait_ms = 30'000) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::vector<std::string> argv = {vorn, "console", "serve", "--addr", "127.0.0.1:0", "--data", data.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawn(&pid, vorn.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return false;
    }
    std::string out;
    char buf[256];
    while (out.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) break;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    const std::size_t line_end = out.find('\n');
    if (line_end == std::string::npos) return false;
    const std::size_t colon = out.rfind(':', line_end);
    port = static_cast<std::uint16_t>(std::atoi(out.c_str() + colon + 1));
    return port != 0;
}

// A /proc/<pid>/status figure in KiB ("VmHWM" is the peak resident size,
// "VmRSS" the current one); 0 when it cannot be read.
inline long proc_status_kib(pid_t pid, const char* field) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    char line[256];
    long kib = 0;
    const std::string prefix = std::string(field) + ":";
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::string(line).starts_with(prefix)) {
            kib = std::strtol(line + prefix.size(), nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib;
}

}  // namespace bench
