// The policy model: a policy capability's rules (`[policy]` with its
// `[[policy.rules]]` entries), their validation and their one-line
// descriptions. A policy only narrows what an agent may do: a rule denies or
// asks before one kind of action.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/model/error.h"

namespace vorn {

namespace doc {
class Cursor;
}
namespace toml {
struct Table;
}

enum class PolicyEffect : std::uint8_t { deny, ask };
enum class PolicySubjectKind : std::uint8_t { command, read, edit, mcp };

// "deny", "ask".
std::string_view effect_name(PolicyEffect effect);
// "command", "read", "edit", "mcp".
std::string_view subject_kind_name(PolicySubjectKind kind);

// The validated subject of one rule. It points into the rule it was made
// from and must not outlive it.
struct PolicySubject {
    PolicySubjectKind kind = PolicySubjectKind::command;
    std::span<const std::string> items;  // command words, or read/edit patterns
    std::string_view server;             // mcp only: the part before the first colon
    std::string_view tool;               // mcp only: the part after it
};

struct PolicyRule {
    std::string effect;  // "deny" or "ask"; any text is read, `parse_effect` decides
    std::optional<std::vector<std::string>> command;
    std::optional<std::vector<std::string>> read;
    std::optional<std::vector<std::string>> edit;
    std::optional<std::string> mcp;
    std::optional<std::string> reason;

    // The rule's effect, or an error: "allow" is refused (kind `refused`),
    // any other text than "deny" or "ask" is a usage error.
    Result<PolicyEffect> parse_effect() const;
    // The rule's one subject, or a usage error (none, several, or a bad one).
    Result<PolicySubject> subject() const;
    // "deny command \"git push\"", "ask read \".env\", \"secrets/**\"", ...
    // Never fails and does not validate.
    std::string describe() const;

    bool operator==(const PolicyRule&) const = default;
};

struct PolicyConfig {
    std::vector<PolicyRule> rules;
    bool operator==(const PolicyConfig&) const = default;
};

// Checks every rule in order; the first failure comes back as
// "policy rule N: <message>" with its kind and hint. No rules at all is
// "a policy needs at least one [[policy.rules]] entry".
Status validate_policy(const PolicyConfig& policy);

// A value as policy messages quote it: the escaped display form, with a
// combining mark at the very start escaped too.
std::string escaped_value(std::string_view text);

// Each pattern in double quotes, joined by ", ". Nothing is escaped.
std::string quoted_list(std::span<const std::string> patterns);

// Checks the patterns of a `read` or `edit` subject (`kind` names which).
Status validate_paths(std::string_view kind, std::span<const std::string> patterns);

// Splits "server:tool" at its first colon; both sides are non-empty and made
// of ASCII letters, digits, '*', '-', '.' and '_'.
Result<std::pair<std::string_view, std::string_view>> parse_mcp_pattern(std::string_view text);

// Reads the `[policy]` table. Unknown keys are refused in the table and in
// each rule; errors are reader errors of kind `corrupt`.
Result<PolicyConfig> read_policy(const doc::Cursor& c);

// Adds `policy` to `table`: `rules` as an array of tables, or an empty array.
void add_policy_toml(toml::Table& table, const PolicyConfig& policy);

}  // namespace vorn
