// Debian's docker-registry on 127.0.0.1 for tests: its configuration written
// into a scratch folder (storage, address, optional self-signed TLS for the
// address 127.0.0.1, optional htpasswd or token authentication), started as a
// child process, polled until it answers and stopped by its PID.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace vorn::test {

struct RegistryConfig {
    bool tls = false;
    // Basic authentication against an htpasswd file holding this user.
    std::optional<std::pair<std::string, std::string>> htpasswd;
    // Token authentication: the registry sends clients to this token URL and
    // takes any token it is shown.
    std::optional<std::string> token_realm;
};

class OciRegistry {
public:
    explicit OciRegistry(RegistryConfig config = {});
    ~OciRegistry();
    OciRegistry(const OciRegistry&) = delete;
    OciRegistry& operator=(const OciRegistry&) = delete;

    // Empty when the registry runs; otherwise why it could not be started.
    const std::string& failure() const { return failure_; }
    // "127.0.0.1:<port>"
    std::string host() const;
    // "http://127.0.0.1:<port>" or "https://..."
    std::string base_url() const;
    // The self-signed certificate (TLS only).
    std::filesystem::path certificate() const { return dir_ / "cert.pem"; }
    const std::filesystem::path& storage() const { return storage_; }

    // A request to the registry with the test's credentials when it has any
    // (curl on the command line is not assumed): status and body.
    struct Answer {
        int status = 0;
        std::string body;
        std::string digest_header;
    };
    Answer get(std::string_view path, std::string_view accept = {}) const;
    // PUTs a manifest or uploads a blob in one request (for fixtures the
    // tool itself would refuse to publish).
    Answer put_manifest(std::string_view repository, std::string_view tag, std::string_view bytes,
                        std::string_view media_type) const;
    Answer upload_blob(std::string_view repository, std::string_view bytes) const;

private:
    RegistryConfig config_;
    TempDir dir_;
    std::filesystem::path storage_;
    std::uint16_t port_ = 0;
    int pid_ = -1;
    std::string failure_;
};

// The configuration of a registry without TLS or authentication that keeps
// its blobs in `storage` and listens on 127.0.0.1:`port` (what an
// `OciRegistry` with the default `RegistryConfig` starts from).
std::string plain_registry_config(const std::filesystem::path& storage, std::uint16_t port);

// The reason OCI registry tests cannot run here, empty when they can.
std::string registry_unavailable();

// Ends the current test (a failure naming the reason) unless the registry
// `r` runs.
#define REQUIRE_REGISTRY(r) ASSERT_EQ((r).failure(), "")

}  // namespace vorn::test
