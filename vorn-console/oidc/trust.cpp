/*
 * Parses and prints the "<provider>:<owner>" form of a trust. Each refusal carries a message
 * naming the faulty part and a hint with the accepted form.
 */
#include "vorn-console/oidc/trust.h"

#include <algorithm>

#include <fmt/format.h>

#include "vorn-core/util/ascii.h"

namespace vorn::console::oidc {
namespace {

constexpr std::size_t kMaxOwnerBytes = 100;

bool is_owner_char(char c) { return ascii::is_alnum(c) || c == '-' || c == '.' || c == '_'; }

}  // namespace

Result<Trust> Trust::from_str(std::string_view text) {
    // Splits at the first colon; a later one lands in the owner and is refused there, so
    // "github:ac:me" fails on "ac:me".
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return std::unexpected(VornError::usage(fmt::format("'{}' is not a trust: expected <provider>:<owner>", text))
                                   .with_hint("for example --trust github:acme"));
    }
    const std::string_view provider = text.substr(0, colon);
    // The comparison is exact, so "GitHub" is unsupported too.
    if (provider != "github") {
        return std::unexpected(
            VornError::make(ErrorKind::unsupported, fmt::format("trust provider '{}' is not supported", provider))
                .with_hint("only 'github' is supported, as --trust github:<owner>"));
    }
    const std::string_view owner = text.substr(colon + 1);
    if (owner.empty() || owner.size() > kMaxOwnerBytes || !std::ranges::all_of(owner, is_owner_char)) {
        return std::unexpected(VornError::usage(fmt::format("'{}' is not a valid GitHub owner name", owner))
                                   .with_hint("use the organisation or user name, such as --trust github:acme"));
    }
    // The owner keeps its case for display; Verifier::verify ignores case when it compares owners.
    return Trust{std::string(provider), std::string(owner)};
}

std::string Trust::to_string() const { return fmt::format("{}:{}", provider, owner); }

}  // namespace vorn::console::oidc
