/*
 * Translates a policy rule into OpenCode permission entries and describes how far such entries
 * reach. permission_rules builds the entry texts with the help of permission_paths and
 * tool_name_part, and policy_matrix returns a fixed table with one row for each pair of effect and
 * subject. The two OpenCode methods at the end hand these results to the adapter interface. The
 * table and the texts describe the same settings, so a change to one form has to be made in both.
 */
#include "vorn-adapter-opencode/opencode_policy.h"

#include <fmt/format.h>

#include "vorn-adapter-opencode/opencode.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/utf8.h"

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

// Joins the caveat from shared sentences so that the rows agree. The load order applies to both
// effects, while kAskText concerns requests for approval and is left out for deny.
PolicyCoverageEntry row(PolicyEffect effect, PolicySubjectKind subject, CoverageLevel coverage,
                        std::string_view mechanism, std::string_view text) {
    std::string caveat = effect == PolicyEffect::deny ? fmt::format("{}; {}", text, kLoadOrderText)
                                                      : fmt::format("{}; {}; {}", text, kAskText, kLoadOrderText);
    return {effect, subject, coverage, std::string(mechanism), std::move(caveat), std::string(kSource)};
}

}  // namespace

// The mechanism strings show the keys that permission_rules produces: `bash`, `read` and `edit`
// hold patterns, while a tool name sits directly under `permission`. Just the mcp rows claim full
// coverage.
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

std::vector<std::string> permission_paths(std::string_view pattern) {
    while (pattern.starts_with("./")) pattern.remove_prefix(2);
    std::string_view inner = pattern;
    while (inner.ends_with('/')) inner.remove_suffix(1);
    std::string base(pattern);
    if (pattern.ends_with('/')) base += '*';
    // The search uses the text without trailing slashes, so the slash in "src/" does not count as
    // a folder part and the name still matches at any depth.
    if (inner.find('/') != std::string_view::npos) return {base};
    return {base, fmt::format("*/{}", base)};
}

// Works on code points rather than bytes, so "é" becomes one "_" and not two. "my.server" becomes
// "my_server".
std::string tool_name_part(std::string_view name) {
    std::string out;
    for (char32_t c : utf8::code_points(name)) {
        // The range test comes first because the cast to char is meaningful for ASCII values only.
        // "*" is kept so that a wildcard in a rule survives.
        const bool keep = (c < 0x80 && ascii::is_alnum(static_cast<char>(c))) || c == U'*' || c == U'-' || c == U'_';
        out += keep ? static_cast<char>(c) : '_';
    }
    return out;
}

Result<NativePermissionRules> permission_rules(const PolicyRule& rule) {
    const PolicySubject subject = VORN_TRY(rule.subject());
    NativePermissionRules texts;
    switch (subject.kind) {
        case PolicySubjectKind::command: {
            std::string words;
            for (const std::string& word : subject.items) {
                if (!words.empty()) words += ' ';
                words += word;
            }
            // The words "git" and "push" give "bash git push *"; the whole command is one entry,
            // not one per word.
            texts.push_back(fmt::format("bash {} *", words));
            break;
        }
        case PolicySubjectKind::read:
        case PolicySubjectKind::edit: {
            const std::string_view key = subject.kind == PolicySubjectKind::read ? "read" : "edit";
            for (const std::string& pattern : subject.items)
                for (const std::string& path : permission_paths(pattern))
                    texts.push_back(fmt::format("{} {}", key, path));
            break;
        }
        case PolicySubjectKind::mcp:
            // Both parts have had their spaces replaced, so the text holds none and is later
            // stored as a direct member of `permission`.
            texts.push_back(fmt::format("{}_{}", tool_name_part(subject.server), tool_name_part(subject.tool)));
            break;
    }
    return texts;
}

}  // namespace opencode

std::vector<PolicyCoverageEntry> OpenCode::policy_compatibility() const { return opencode::policy_matrix(); }

Result<std::optional<NativePermissionRules>> OpenCode::native_permission_rules(const PolicyRule& rule) const {
    // The optional is filled whenever the translation succeeds; an error from the rule's subject
    // is passed on instead.
    return std::optional<NativePermissionRules>(VORN_TRY(opencode::permission_rules(rule)));
}

}  // namespace vorn::adapters
