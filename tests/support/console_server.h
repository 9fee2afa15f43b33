// `vorn console serve` of the built executable, started in a sandbox for
// tests: its start-up lines read from standard output (the port among them),
// stopped by its PID with a signal.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace vorn::test {

class ConsoleServer {
public:
    // Runs `vorn console serve <args>` in the sandbox's project folder with
    // its environment, and waits (up to 60 s) for the start-up lines: two, or
    // four when a "--trust" is among the arguments. Pass "--addr
    // 127.0.0.1:0" for a free port.
    ConsoleServer(const Sandbox& sandbox, std::vector<std::string> args);
    // Stops the server with SIGTERM when it still runs.
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    // Empty when the start-up lines were read; otherwise what went wrong,
    // with the server's standard error.
    const std::string& failure() const { return failure_; }
    // The start-up lines as printed.
    const std::string& startup() const { return startup_; }
    // The address from the first start-up line, "127.0.0.1:41234" or "[::1]:41234".
    const std::string& address() const { return address_; }
    std::uint16_t port() const { return port_; }
    // "http://" and the address.
    std::string base_url() const { return "http://" + address_; }
    int pid() const { return pid_; }

    // Sends `signal` to the server (it keeps running until it has drained).
    void signal(int number) const;
    // Waits up to `seconds` for the server to end; its exit status, or -1
    // when it was ended by a signal or is still running (then it is killed).
    int wait_exit(int seconds = 60);
    // Everything the server wrote to standard output and standard error so
    // far (after it has ended: all of it).
    std::string out();
    std::string err() const;

private:
    std::string read_available(int timeout_ms);

    std::string failure_;
    std::string startup_;
    std::string out_;
    std::string address_;
    std::uint16_t port_ = 0;
    int pid_ = -1;
    int out_fd_ = -1;
    std::string err_path_;
};

// One HTTP exchange made by the curl program.
struct CurlAnswer {
    int exit_code = -1;       // curl's own status
    std::string status_line;  // "HTTP/1.1 200 OK", "HTTP/2 200"
    int status = 0;
    // The final answer's headers, names in lower case (an interim 100
    // Continue is skipped); a repeated header keeps its last value.
    std::map<std::string, std::string> headers;
    std::string body;
    std::string err;

    bool has(const std::string& name) const { return headers.contains(name); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Runs `curl -sS <args> <url>` in the sandbox (answer headers and body
// captured through files; at most 60 s).
CurlAnswer curl(const Sandbox& sandbox, const std::string& url, std::vector<std::string> args = {});

// The JSON of a report of github.com/acme/app at `path` ("." for the
// repository's root, named "app"; another path is its own name), with `caps`
// (name, type, status) installed for claude from caps/<name>, made at
// `commit` and generated at `generated_at`.
std::string console_report(const std::vector<std::vector<std::string>>& caps, const std::string& commit,
                           const std::string& path = ".", const std::string& generated_at = "2026-01-01T00:00:00Z");

}  // namespace vorn::test
