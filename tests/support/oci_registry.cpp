/*
 * Runs a registry server as a child process and talks HTTP to it. The constructor builds the YAML
 * configuration in pieces, starts the program and polls /v2/ until it answers; a step that fails
 * leaves its reason in `failure_` and returns early, so the object exists even without a server
 * and a test must look at `failure()` first. Later requests take their certificate and credentials
 * from the same `RegistryConfig` that shaped the server, which keeps both sides in agreement.
 */
#include "tests/support/oci_registry.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/http_stub.h"
#include "vorn-core/oci/reference.h"
#include "vorn-core/util/base64.h"
#include "vorn-core/util/http.h"
#include "vorn-core/util/process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace vorn::test {

namespace {

constexpr const char* kRegistryProgram = "/usr/bin/docker-registry";

// Folds a program that could not be run and a nonzero exit code into one false. `out` is written
// only on success.
bool run(const std::string& program, const std::vector<std::string>& args, std::string* out = nullptr) {
    ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.timeout = std::chrono::seconds(60);
    auto r = run_process(spec);
    if (!r || r->exit_code != 0) return false;
    if (out != nullptr) *out = r->out;
    return true;
}

}  // namespace

std::string plain_registry_config(const fs::path& storage, std::uint16_t port) {
    // The text ends inside the `http` map, so the constructor can append either an indented `tls`
    // block, which joins that map, or a new top-level `auth` block.
    return fmt::format(
        "version: 0.1\nlog:\n  level: error\n  accesslog:\n    disabled: true\nstorage:\n  filesystem:\n"
        "    rootdirectory: {}\n  delete:\n    enabled: true\nhttp:\n  addr: 127.0.0.1:{}\n  secret: vorn-test\n",
        storage.string(), port);
}

std::string registry_unavailable() {
    if (::access(kRegistryProgram, X_OK) != 0)
        return "docker-registry is not installed: run scripts/install-deps.sh test, which installs Debian's "
               "docker-registry (make test does)";
    return {};
}

OciRegistry::OciRegistry(RegistryConfig config) : config_(std::move(config)) {
    // Stores the reason and tests it in one step. On this return `pid_` is still -1, so the
    // destructor has nothing to stop.
    if (failure_ = registry_unavailable(); !failure_.empty()) return;
    storage_ = dir_ / "storage";
    fs::create_directories(storage_);
    // The port is chosen before the start because it goes into the configuration, and `host()`
    // builds each address from it.
    port_ = closed_port();
    std::string yml = plain_registry_config(storage_, port_);
    if (config_.tls) {
        // `-nodes` leaves the key without a passphrase, which the server could not be asked for.
        // Clients connect by address, so the certificate needs an IP entry in subjectAltName; the
        // common name alone does not serve for that.
        const bool made = run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                          (dir_ / "key.pem").string(), "-out", certificate().string(), "-days", "2",
                                          "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (!made) {
            failure_ = "openssl could not make a certificate";
            return;
        }
        // Has to be appended before any `auth` block: the two-space indent puts `tls` into
        // whichever top-level map comes last, which here is still `http`.
        yml += fmt::format("  tls:\n    certificate: {}\n    key: {}\n", certificate().string(),
                           (dir_ / "key.pem").string());
    }
    if (config_.htpasswd) {
        std::string line;
        // `-n` prints the entry instead of writing a file, `-b` takes the password from the
        // arguments and `-B` selects bcrypt, the one hash the registry accepts.
        if (!run("htpasswd", {"-Bbn", config_.htpasswd->first, config_.htpasswd->second}, &line)) {
            failure_ = "htpasswd (apache2-utils) is not available";
            return;
        }
        dir_.write("htpasswd", line);
        yml += fmt::format("auth:\n  htpasswd:\n    realm: vorn-test\n    path: {}\n", (dir_ / "htpasswd").string());
    } else if (config_.token_realm) {
        // Reached only without `htpasswd`; when both are set, basic authentication wins, here and
        // in `request_for`.
        yml += fmt::format("auth:\n  silly:\n    realm: {}\n    service: vorn-test\n", *config_.token_realm);
    }
    dir_.write("config.yml", yml);

    const std::string log = (dir_ / "registry.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the opening of descriptor 1, since the actions run in order and stderr is to
    // share the log file. The log is quoted when the server ends early.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string config_path = (dir_ / "config.yml").string();
    char* argv[] = {const_cast<char*>(kRegistryProgram), const_cast<char*>("serve"),
                    const_cast<char*>(config_path.c_str()), nullptr};
    const int rc = posix_spawn(&pid_, kRegistryProgram, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // After a failed spawn the value in `pid_` is not to be relied on; -1 keeps the destructor
        // from signalling some other process.
        pid_ = -1;
        failure_ = "docker-registry could not be started";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const Answer a = get("/v2/");
        // A 401 also proves that the server is up and answering. Until it listens, the failed
        // connection arrives here as status 0.
        if (a.status == 200 || a.status == 401) return;
        int status = 0;
        // Notices a server that gave up, for instance over its configuration, without waiting out
        // the 20 seconds. The call also reaps the child, so its PID may be reused and has to be
        // forgotten.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "docker-registry ended at start: " + read_file(log);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child still runs here and `pid_` is kept, so the destructor ends it.
    failure_ = "docker-registry did not answer GET /v2/";
}

OciRegistry::~OciRegistry() {
    // Waiting after the signal reaps the child and makes sure it is gone before `dir_`, which
    // holds its storage and log, is destroyed after this body.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string OciRegistry::host() const { return fmt::format("127.0.0.1:{}", port_); }

std::string OciRegistry::base_url() const { return fmt::format("{}://{}", config_.tls ? "https" : "http", host()); }

namespace {

http::Request request_for(const RegistryConfig& config, const fs::path& certificate) {
    http::Request r;
    r.connect_timeout = std::chrono::seconds(5);
    r.total_timeout = std::chrono::seconds(60);
    // The certificate is self-signed, so the client has to be given it as its own authority.
    if (config.tls) r.extra_ca_pem = read_file(certificate);
    if (config.htpasswd) {
        r.headers.emplace_back("Authorization",
                               "Basic " + base64::encode(config.htpasswd->first + ":" + config.htpasswd->second));
    } else if (config.token_realm) {
        r.headers.emplace_back("Authorization", "Bearer test-token");
    }
    return r;
}

OciRegistry::Answer answer_of(const std::expected<http::Response, http::Error>& r) {
    // A request without any response becomes status 0 with empty strings; HTTP error statuses are
    // passed on as they came.
    if (!r) return {};
    return {r->status, r->body, std::string(r->header("Docker-Content-Digest").value_or(""))};
}

}  // namespace

OciRegistry::Answer OciRegistry::get(std::string_view path, std::string_view accept) const {
    http::Request r = request_for(config_, certificate());
    r.url = base_url() + std::string(path);
    // Replaces the 60 seconds of `request_for`, so that one hanging poll cannot use up the
    // constructor's 20 seconds. It holds for each other `get` as well.
    r.total_timeout = std::chrono::seconds(2);
    if (!accept.empty()) r.headers.emplace_back("Accept", std::string(accept));
    return answer_of(http::perform(r));
}

OciRegistry::Answer OciRegistry::put_manifest(std::string_view repository, std::string_view tag, std::string_view bytes,
                                              std::string_view media_type) const {
    http::Request r = request_for(config_, certificate());
    r.method = "PUT";
    r.url = fmt::format("{}/v2/{}/manifests/{}", base_url(), repository, tag);
    r.headers.emplace_back("Content-Type", std::string(media_type));
    r.body = std::string(bytes);
    return answer_of(http::perform(r));
}

// Uploads in two steps: a POST opens an upload session and names its address in `Location`, then a
// PUT sends all the bytes there along with their digest.
OciRegistry::Answer OciRegistry::upload_blob(std::string_view repository, std::string_view bytes) const {
    http::Request open = request_for(config_, certificate());
    open.method = "POST";
    open.url = fmt::format("{}/v2/{}/blobs/uploads/", base_url(), repository);
    open.body = std::string();
    auto opened = http::perform(open);
    // When no session was opened the answer to the POST is returned, so the caller sees the status
    // of the step that failed.
    if (!opened || opened->status != 202 || !opened->header("Location")) return answer_of(opened);
    std::string location(*opened->header("Location"));
    // The server may give a path without scheme and host, which has to be completed before use.
    if (location.starts_with("/")) location = base_url() + location;
    http::Request put = request_for(config_, certificate());
    put.method = "PUT";
    // The session address can already carry a query that must be kept: "/u/7?s=x" continues with
    // "&digest=", while "/u/7" continues with "?digest=".
    put.url = fmt::format("{}{}digest={}", location, location.find('?') == std::string::npos ? '?' : '&',
                          oci::sha256_digest(bytes));
    put.headers.emplace_back("Content-Type", "application/octet-stream");
    put.body = std::string(bytes);
    return answer_of(http::perform(put));
}

}  // namespace vorn::test
