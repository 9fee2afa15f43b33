/*
 * Finds the credentials for a registry host by asking the Docker configuration first and the
 * containers auth file second. Within one file a helper set for the host comes first, then the
 * stored entry, then the default store. Each step answers with credentials, "not configured" or a
 * failure: only "not configured" lets the search go on, while a failure ends it as an error naming
 * the tool. Hosts and configuration keys pass through the same reduction before they are compared.
 * Nothing is cached, so every call reads the environment and the files again.
 */
#include "vorn-core/oci/registry_auth.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "vorn-core/util/ascii.h"
#include "vorn-core/util/base64.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/json_reader.h"
#include "vorn-core/util/process.h"
#include "vorn-core/util/text_file.h"
#include "vorn-core/util/utf8.h"

namespace fs = std::filesystem;

namespace vorn::oci {

namespace {

// 4 MiB for a configuration file and 1 MiB for a helper's output; each limit is also handed to the
// JSON reader for the same text.
constexpr std::size_t kMaxConfigBytes = std::size_t{4} << 20;
constexpr std::size_t kMaxHelperOutput = std::size_t{1} << 20;
// A credential helper may ask a keyring or a desktop prompt; it still gets a
// deadline so that a hung helper cannot hold the command for ever.
constexpr std::chrono::seconds kHelperTimeout{60};

// Why a credential source could not be used; the text is shown to the user
// and never holds a stored value.
struct ReaderFailure {
    // Built from fixed texts or the helper's program name, not from file contents or helper
    // output. Keep it so when adding a reason.
    std::string reason;
};
// Kept apart from a failure because the two steer the search differently: this one moves on to the
// next source, a failure stops it.
struct NotConfigured {};
using ReaderAnswer = std::variant<RegistryCredentials, NotConfigured, ReaderFailure>;

// These texts reach the user through credential_error and are compared word for word by the tests.
constexpr std::string_view kCannotCommunicate = "could not communicate with the configured credential helper";
constexpr std::string_view kMalformedResponse = "the configured credential helper returned a malformed response";
constexpr std::string_view kCannotDecode = "the stored credential could not be decoded";
constexpr std::string_view kFieldsDisagree = "the stored credential fields do not agree";
constexpr std::string_view kUnreadable = "the credential configuration could not be read";

// An environment variable holding a folder; an empty value counts as unset,
// so that nothing is read from the current folder by accident.
std::optional<fs::path> folder_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> docker_config_folder() {
    if (auto folder = folder_variable("DOCKER_CONFIG")) return folder;
    if (auto home = folder_variable("HOME")) return *home / ".docker";
    return std::nullopt;
}

// The error_code overload makes a missing or inaccessible path answer false instead of throwing. A
// folder of that name also counts as no file.
bool regular_file_at(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// REGISTRY_AUTH_FILE is final once set, even when it names a missing file. The runtime folder is
// used only if its auth.json exists; otherwise the Docker folder's path is returned unchecked, and
// the caller tests it.
std::optional<fs::path> containers_auth_file() {
    if (const char* file = std::getenv("REGISTRY_AUTH_FILE"); file != nullptr) return fs::path(file);
    if (auto runtime = folder_variable("XDG_RUNTIME_DIR")) {
        fs::path candidate = *runtime / "containers" / "auth.json";
        if (regular_file_at(candidate)) return candidate;
    }
    if (auto folder = docker_config_folder()) return *folder / "containers" / "auth.json";
    return std::nullopt;
}

// A configuration key reduced to a host: no scheme, nothing from the first
// "/" on, and the Docker Hub names as one.
std::string key_host(std::string_view key) {
    if (key.starts_with("http://")) {
        key.remove_prefix(7);
    } else if (key.starts_with("https://")) {
        key.remove_prefix(8);
    }
    key = key.substr(0, key.find('/'));
    if (key == "index.docker.io" || key == "registry-1.docker.io" || key == "registry.hub.docker.com") {
        return "docker.io";
    }
    return std::string(key);
}

// Optional fields keep "absent" apart from "present but empty", which from_entry needs when it
// compares them with the decoded pair.
struct AuthEntry {
    std::optional<std::string> auth;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> identitytoken;
};

// Both maps are keyed by key_host, so a lookup must reduce its host the same way or it will miss.
struct ConfigFile {
    std::map<std::string, AuthEntry> auths;  // by reduced host; the first key of a host wins
    std::map<std::string, std::string> cred_helpers;
    std::optional<std::string> creds_store;
};

Result<AuthEntry> read_auth_entry(const doc::Cursor& c) {
    AuthEntry e;
    VORN_TRY(doc::read_struct(c, "AuthConfig",
                              {doc::opt("auth", e.auth), doc::opt("username", e.username),
                               doc::opt("password", e.password), doc::opt("identitytoken", e.identitytoken)}));
    return e;
}

// A file that is too large, is not JSON or has a field of the wrong type gives nullopt. The cause
// is dropped on purpose of a single "could not be read" reason for the user.
std::optional<ConfigFile> read_config(const fs::path& path) {
    auto text = read_regular_file(path, kMaxConfigBytes);
    if (!text) return std::nullopt;
    auto node = json::parse(*text, json::ReadLimits{kMaxConfigBytes, 64});
    if (!node) return std::nullopt;
    ConfigFile config;
    const doc::Cursor root(*node, doc::Format::json);
    auto read_auths = [&](const doc::Cursor& c) -> Status {
        // An explicit null counts as an absent section, not as a malformed one.
        if (doc::is_null(c)) return {};
        return doc::read_map(c, [&](const std::string& key, const doc::Cursor& value) -> Status {
            config.auths.try_emplace(key_host(key), VORN_TRY(read_auth_entry(value)));
            return {};
        });
    };
    auto read_helpers = [&](const doc::Cursor& c) -> Status {
        if (doc::is_null(c)) return {};
        return doc::read_map(c, [&](const std::string& key, const doc::Cursor& value) -> Status {
            config.cred_helpers.try_emplace(key_host(key), VORN_TRY(doc::read_string(value)));
            return {};
        });
    };
    Status read =
        doc::read_struct(root, "ConfigFile",
                         {doc::Field{"auths", false, read_auths}, doc::Field{"credHelpers", false, read_helpers},
                          doc::opt("credsStore", config.creds_store)});
    if (!read) return std::nullopt;
    return config;
}

ReaderAnswer run_helper(std::string_view name, std::string_view host) {
    // The name comes from the configuration file. A "/" in it would turn the program into a path
    // instead of a plain command name, so it is refused before anything starts.
    if (name.empty() || name.find('/') != std::string_view::npos) return ReaderFailure{std::string(kCannotCommunicate)};
    const std::string program = fmt::format("docker-credential-{}", name);
    ProcessSpec spec;
    spec.program = program;
    spec.args = {"get"};
    // The helper gets the host as the caller gave it, port included, not the reduced key.
    spec.stdin_data = std::string(host);
    spec.timeout = kHelperTimeout;
    spec.max_output = kMaxHelperOutput;
    auto result = run_process(spec);
    if (!result || result->timed_out) return ReaderFailure{std::string(kCannotCommunicate)};
    // The message names the program only; its output may hold a secret and is left out.
    if (result->exit_code != 0) return ReaderFailure{fmt::format("credential helper '{}' failed", program)};
    auto node = json::parse(result->out, json::ReadLimits{kMaxHelperOutput, 16});
    if (!node) return ReaderFailure{std::string(kMalformedResponse)};
    std::string username;
    std::string secret;
    Status read = doc::read_struct(doc::Cursor(*node, doc::Format::json), "Credential",
                                   {doc::req("Username", username), doc::req("Secret", secret)});
    if (!read) return ReaderFailure{std::string(kMalformedResponse)};
    // With the user name "<token>" the secret is a token, so the name is dropped and the form is
    // bearer.
    if (username == "<token>") return RegistryCredentials{RegistryCredentials::Form::bearer, {}, std::move(secret)};
    return RegistryCredentials{RegistryCredentials::Form::basic, std::move(username), std::move(secret)};
}

ReaderAnswer from_entry(const AuthEntry& e) {
    // A non-empty identity token wins over a user and password stored beside it; an empty one is
    // passed over.
    if (e.identitytoken && !e.identitytoken->empty()) {
        return RegistryCredentials{RegistryCredentials::Form::bearer, {}, *e.identitytoken};
    }
    if (e.auth && !e.auth->empty()) {
        auto decoded = base64::decode(*e.auth);
        if (!decoded || !utf8::is_valid(*decoded)) return ReaderFailure{std::string(kCannotDecode)};
        // Split at the first colon: "alice:pw1" gives "alice" and "pw1", and "a:b:c" gives the
        // password "b:c". Later colons belong to the password.
        const auto colon = decoded->find(':');
        if (colon == std::string::npos) return ReaderFailure{std::string(kCannotDecode)};
        std::string user = decoded->substr(0, colon);
        std::string password = decoded->substr(colon + 1);
        // Plain fields are optional next to `auth`, but one that is present must match, since
        // nothing tells which value is current.
        if ((e.username && *e.username != user) || (e.password && *e.password != password)) {
            return ReaderFailure{std::string(kFieldsDisagree)};
        }
        return RegistryCredentials{RegistryCredentials::Form::basic, std::move(user), std::move(password)};
    }
    if (e.username && e.password) {
        return RegistryCredentials{RegistryCredentials::Form::basic, *e.username, *e.password};
    }
    return NotConfigured{};
}

// The credential of `host` in the configuration file at `path`.
ReaderAnswer credential_from(const fs::path& path, std::string_view host) {
    const auto config = read_config(path);
    if (!config) return ReaderFailure{std::string(kUnreadable)};
    const std::string wanted = key_host(host);
    // A helper set for the host is final: if it fails, neither the stored entry nor the default
    // store is tried.
    if (auto helper = config->cred_helpers.find(wanted); helper != config->cred_helpers.end()) {
        return run_helper(helper->second, host);
    }
    if (auto entry = config->auths.find(wanted); entry != config->auths.end()) {
        ReaderAnswer answer = from_entry(entry->second);
        // An entry without a credential, such as {}, falls through to the default store. A broken
        // entry is returned as a failure.
        if (!std::holds_alternative<NotConfigured>(answer)) return answer;
    }
    if (config->creds_store && !config->creds_store->empty()) return run_helper(*config->creds_store, host);
    return NotConfigured{};
}

// The tool name is given as displayed, "Docker", and lower-cased for the command in the hint,
// `docker login`.
VornError credential_error(std::string_view tool, const ReaderFailure& failure) {
    return VornError::make(ErrorKind::source,
                           fmt::format("could not load {} registry credentials: {}", tool, failure.reason))
        .with_hint(fmt::format("run `{} login` for the registry and try again", ascii::to_lower(tool)));
}

}  // namespace

Result<RegistryCredentials> registry_auth(std::string_view host) {
    if (auto folder = docker_config_folder()) {
        const fs::path config = *folder / "config.json";
        if (regular_file_at(config)) {
            ReaderAnswer answer = credential_from(config, host);
            if (auto* found = std::get_if<RegistryCredentials>(&answer)) return std::move(*found);
            if (auto* failure = std::get_if<ReaderFailure>(&answer)) return fail(credential_error("Docker", *failure));
        }
    }
    // Reached when there is no Docker config.json or when it holds nothing for the host.
    const auto auth_file = containers_auth_file();
    // No file is not an error: the default value is the anonymous form, with which public
    // registries can be read.
    if (!auth_file || !regular_file_at(*auth_file)) return RegistryCredentials{};
    ReaderAnswer answer = credential_from(*auth_file, host);
    if (auto* found = std::get_if<RegistryCredentials>(&answer)) return std::move(*found);
    if (auto* failure = std::get_if<ReaderFailure>(&answer)) return fail(credential_error("Podman", *failure));
    return RegistryCredentials{};
}

}  // namespace vorn::oci
