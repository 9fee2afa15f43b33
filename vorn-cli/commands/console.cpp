#include "vorn-cli/commands/console.h"

#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vorn-cli/display.h"
#include "vorn-console/oidc/verifier.h"
#include "vorn-console/server/run.h"
#include "vorn-console/store.h"
#include "vorn-core/model/paths.h"

namespace vorn::cli {
namespace {

namespace server = console::server;
namespace fs = std::filesystem;

server::Endpoint to_endpoint(const SocketAddress& addr) {
    if (addr.v6) return server::Endpoint(boost::asio::ip::address_v6(addr.ip), addr.port);
    boost::asio::ip::address_v4::bytes_type v4{addr.ip[0], addr.ip[1], addr.ip[2], addr.ip[3]};
    return server::Endpoint(boost::asio::ip::address_v4(v4), addr.port);
}

// Removes every trailing "/", then requires an http or https scheme.
Result<std::string> public_url_of(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (!text.starts_with("http://") && !text.starts_with("https://")) {
        return fail(VornError::usage(fmt::format("'{}' is not an http(s) URL", text))
                        .with_hint("pass --public-url with the address publishers use, such as "
                                   "https://console.internal.example"));
    }
    return std::string(text);
}

// The start-up lines, then standard output flushed (a failure to flush is
// of no consequence).
void print_startup(const server::Endpoint& bound, const fs::path& data, bool demo,
                   const std::vector<console::oidc::Trust>& trusts, const std::optional<std::string>& public_url) {
    const std::string address = server::endpoint_text(bound);
    std::string out = fmt::format("Console listening on http://{}\n", address);
    out += demo ? std::string("Data: generated sample data in memory\n") : fmt::format("Data: {}\n", data.string());
    if (!trusts.empty()) {
        std::vector<std::string> names;
        for (const auto& t : trusts) names.push_back(t.to_string());
        out += fmt::format("Trusting GitHub Actions jobs of: {}\n", fmt::join(names, ", "));
        out += fmt::format("OIDC audience: {}\n", public_url ? *public_url : "http://" + address);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

Result<console::Store> open_store(const std::optional<fs::path>& data) {
    const fs::path dir = VORN_TRY(data_dir(data));
    return console::Store::open(dir);
}

}  // namespace

Result<fs::path> data_dir(const std::optional<fs::path>& data) {
    if (data) return *data;
    auto home = VORN_TRY(home_dir());
    return console::default_data_dir(home);
}

Status cmd_console_serve(const SocketAddress& addr, const std::optional<fs::path>& data, bool public_read,
                         std::span<const std::string> trust, const std::optional<std::string>& public_url, bool demo,
                         std::uint64_t upload_memory_mib) {
    // Past 1 TiB the count of bytes would not fit; no machine needs more.
    constexpr std::uint64_t kMostMib = std::uint64_t{1} << 20;
    if (upload_memory_mib == 0 || upload_memory_mib > kMostMib) {
        return fail(VornError::usage(fmt::format("--upload-memory must be between 1 and {} MiB", kMostMib)));
    }
    server::ServeConfig config;
    config.upload_memory = static_cast<std::size_t>(upload_memory_mib) << 20;
    config.data = VORN_TRY(data_dir(data));
    for (const std::string& text : trust) config.trusts.push_back(VORN_TRY(console::oidc::Trust::from_str(text)));
    // Checking a CI token needs the HTTP client and libcrypto's keys: a
    // server that could check none does not start, and creates nothing.
    if (!config.trusts.empty()) VORN_TRY(console::oidc::Verifier::ready());
    if (public_url) config.public_url = VORN_TRY(public_url_of(*public_url));
    config.addr = to_endpoint(addr);
    config.public_read = public_read;
    config.demo = demo;

    auto on_ready = [data = config.data, demo, trusts = config.trusts, url = config.public_url](
                        const server::Endpoint& bound) { print_startup(bound, data, demo, trusts, url); };
    auto on_unreadable = [](const console::ProjectRow& project, const VornError& error) {
        err_line(
            fmt::format("warning: the latest report of project {} ({}, path {}) cannot be read, so the views "
                        "over all projects leave it out: {}",
                        project.id, printable(project.repository), printable(project.path), printable(error.message)));
    };
    return server::run(std::move(config), std::move(on_ready), std::move(on_unreadable));
}

Status cmd_console_key_create(std::string_view name, const std::optional<std::string>& repository,
                              const std::optional<fs::path>& data) {
    auto store = VORN_TRY(open_store(data));
    const std::string key = VORN_TRY(store.create_key(name, repository));
    fmt::print("Created key '{}'. It is shown once and cannot be shown again.\n", name);
    std::fflush(stdout);
    const auto keys = VORN_TRY(store.keys());
    for (const auto& k : keys) {
        if (k.name == name && k.repository) fmt::print("It can publish only for {}.\n", *k.repository);
    }
    fmt::print("\n{}\n\nPublish with VORN_CONSOLE_KEY set to it, or with --key.\n", key);
    return {};
}

Status cmd_console_key_list(const std::optional<fs::path>& data, bool json) {
    auto store = VORN_TRY(open_store(data));
    const auto keys = VORN_TRY(store.keys());
    if (json) {
        fmt::print("{}\n", console::keys_json(keys));
        return {};
    }
    if (keys.empty()) {
        fmt::print("No keys. Create one with 'vorn console key create <name>'.\n");
        return {};
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& k : keys) {
        rows.push_back({k.name, k.repository.value_or("any"), k.created_at, k.last_used_at.value_or("never")});
    }
    fmt::print("{}\n", render_table({"NAME", "REPOSITORY", "CREATED", "LAST USED"}, rows));
    return {};
}

Status cmd_console_key_revoke(std::string_view name, const std::optional<fs::path>& data) {
    {
        auto store = VORN_TRY(open_store(data));
        VORN_TRY(store.revoke_key(name));
    }
    fmt::print("Revoked key '{}'.\n", name);
    return {};
}

}  // namespace vorn::cli
