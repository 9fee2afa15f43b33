#include "vorn-adapter-opencode/opencode_policy.h"

#include <fmt/format.h>

#include "vorn-adapter-opencode/opencode.h"

namespace vorn::adapters {

namespace opencode {

namespace {

constexpr std::string_view kSource = "https://opencode.ai/docs/permissions/";

constexpr std::string_view kCommandText =
    "matches each command OpenCode parses from the shell input, including one with a redirection; the same "
    "program run through sh -c, by absolute path, or with options before the subcommand is not matched";
constexpr std::string_view kReadText =
    "covers OpenCode's read tool; grep, glob, list, and shell commands are separate permissions and are not "
    "covered";
constexpr std::string_view kEditText =
    "covers OpenCode's edit, write, and patch tools; shell commands that write files are not covered";
constexpr std::string_view kDenyToolText =
    "a denied tool is hidden from the agent; OpenCode names a tool <server>_<tool>, with characters other than "
    "letters, digits, _ and - replaced by _";
constexpr std::string_view kAskToolText =
    "OpenCode names a tool <server>_<tool>, with characters other than letters, digits, _ and - replaced by _";
constexpr std::string_view kAskText = "opencode run rejects the request, and opencode --auto approves it";
constexpr std::string_view kLoadOrderText =
    "OpenCode loads .opencode/opencode.json after the project's opencode.json, but inline OPENCODE_CONFIG_CONTENT, "
    "managed config, and an agent's own permission settings are applied after it";

PolicyCoverageEntry row(PolicyEffect effect, PolicySubjectKind subject, CoverageLevel coverage,
                        std::string_view mechanism, std::string_view text) {
    std::string caveat = effect == PolicyEffect::deny ? fmt::format("{}; {}", text, kLoadOrderText)
                                                      : fmt::format("{}; {}; {}", text, kAskText, kLoadOrderText);
    return {effect, subject, coverage, std::string(mechanism), std::move(caveat), std::string(kSource)};
}

}  // namespace

std::vector<PolicyCoverageEntry> policy_matrix() {
    using E = PolicyEffect;
    using S = PolicySubjectKind;
    using C = CoverageLevel;
    return {
        row(E::deny, S::command, C::partial, ".opencode/opencode.json permission.bash \"<command> *\": \"deny\"",
            kCommandText),
        row(E::deny, S::read, C::partial, ".opencode/opencode.json permission.read \"<path>\": \"deny\"", kReadText),
        row(E::deny, S::edit, C::partial, ".opencode/opencode.json permission.edit \"<path>\": \"deny\"", kEditText),
        row(E::deny, S::mcp, C::full, ".opencode/opencode.json permission \"<server>_<tool>\": \"deny\"",
            kDenyToolText),
        row(E::ask, S::command, C::partial, ".opencode/opencode.json permission.bash \"<command> *\": \"ask\"",
            kCommandText),
        row(E::ask, S::read, C::partial, ".opencode/opencode.json permission.read \"<path>\": \"ask\"", kReadText),
        row(E::ask, S::edit, C::partial, ".opencode/opencode.json permission.edit \"<path>\": \"ask\"", kEditText),
        row(E::ask, S::mcp, C::full, ".opencode/opencode.json permission \"<server>_<tool>\": \"ask\"", kAskToolText),
    };
}

}  // namespace opencode

std::vector<PolicyCoverageEntry> OpenCode::policy_compatibility() const { return opencode::policy_matrix(); }

}  // namespace vorn::adapters
