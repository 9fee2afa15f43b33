// `vorn console publish`: sends the report of this project, or of every
// project below this folder, to a console server's upload endpoint.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vorn-cli/command.h"
#include "vorn-core/model/error.h"
#include "vorn-core/report/report_record.h"

namespace vorn::cli {

// What the uploads authenticate with.
struct Credential {
    enum class Kind : std::uint8_t { none, api_key, oidc_token };
    Kind kind = Kind::none;
    std::string text;  // the key or the token; never shown
};

// What the console did with one report.
struct PublishOutcome {
    enum class Kind : std::uint8_t { stored, unchanged, refused };
    Kind kind = Kind::stored;
    std::int64_t report_id = 0;  // stored: 0 when the answer named none
    std::uint16_t status = 0;    // refused
    std::string message;         // refused

    bool operator==(const PublishOutcome&) const = default;
};

// Builds the report of the project at `root` (with `all`, of every project
// below it) and posts each to `options.server`, or prints them with `dry_run`.
Status cmd_console_publish(const std::filesystem::path& root, const ConsolePublish& options);

// The server address trimmed and without trailing "/"; kind `usage` unless
// it is an http or https address.
Result<std::string> normalize_server(std::string_view server);

// The key when one is given and not empty; else the GitHub Actions OIDC token
// for `audience` when the job offers one; else none.
Result<Credential> resolve_credential(const std::optional<std::string>& key, std::string_view audience);

// Asks the CI job's token service at `url` for an OIDC token naming `audience`.
Result<std::string> request_oidc_token(std::string_view url, std::string_view request_token, std::string_view audience);

// The warning for a credential sent over plain HTTP to a host that is not
// the loopback, if one is due.
std::optional<std::string> plain_http_warning(std::string_view server, const Credential& credential);
// Prints that warning on standard error.
void warn_on_plain_http(std::string_view server, const Credential& credential);

// Posts one report; an answer of any status is an outcome, only a console
// that cannot be reached is a failure. A 503 is tried again up to four
// times, after the pause its Retry-After asks for (at most 10 s).
Result<PublishOutcome> send(std::string_view server, const Credential& credential, const Report& report);

// The outcome that an answer of `status` with `body` stands for.
PublishOutcome interpret(std::uint16_t status, std::string_view body);

// The line that reports one outcome, without its line feed.
std::string render_outcome(const Report& report, const PublishOutcome& outcome);

}  // namespace vorn::cli
