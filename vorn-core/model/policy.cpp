/*
 * Reads, checks, describes and writes policy rules. `read_policy` fills a `PolicyConfig` through
 * the field tables near the end and judges only its shape; `validate_policy` then takes each rule
 * through `parse_effect`, `subject` and the reason check, and stops at the first failure.
 * `add_policy_toml` writes through the same tables, so keys are named once for both directions.
 * Text taken from a rule goes through `escaped_value` before it enters an error message, whereas
 * `describe` shows it raw.
 */
#include "vorn-core/model/policy.h"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <utf8proc.h>

#include "vorn-core/model/record_fields.h"
#include "vorn-core/util/ascii.h"
#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/toml_writer.h"
#include "vorn-core/util/utf8.h"

namespace vorn {

// A value quoted in a message: the escaped display form, with a combining
// mark at the very start escaped too (it would fuse with the quote).
std::string escaped_value(std::string_view text) {
    // Made valid first, so that the first code point can be decoded and the cut after its `n`
    // bytes falls on a character boundary.
    std::string valid = utf8::lossy(text);
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                              static_cast<utf8proc_ssize_t>(valid.size()), &cp);
    // Empty text gives `n` 0 and leaves `cp` at -1, so no category is looked up for it.
    if (n > 0) {
        auto cat = utf8proc_category(cp);
        if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME) {
            return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp)) +
                   utf8::escape_debug(std::string_view(valid).substr(static_cast<std::size_t>(n)));
        }
    }
    return utf8::escape_debug(valid);
}

namespace {

// Both arrays are indexed by enumerator value, so their order must stay that of `PolicyEffect` and
// `PolicySubjectKind`.
constexpr std::array<std::string_view, 2> kEffectNames = {"deny", "ask"};
constexpr std::array<std::string_view, 4> kSubjectNames = {"command", "read", "edit", "mcp"};

// NUL is looked for separately because it is not a white space character.
bool has_white_space_or_nul(std::string_view word) {
    return word.find('\0') != std::string_view::npos || utf8::has_white_space(word);
}

bool starts_or_ends_with_white_space(std::string_view text) { return utf8::trim(text).size() != text.size(); }

Status check_command(std::span<const std::string> words) {
    if (words.empty()) {
        return fail(
            VornError::usage("policy rule command must name at least the program, such as [\"git\", \"push\"]"));
    }
    for (const std::string& word : words) {
        // Tested before white space, so that "push *" is answered with the hint about prefix
        // matching and not with the one about splitting words.
        if (word.find('*') != std::string::npos) {
            return fail(
                VornError::usage(fmt::format("policy rule command arguments are literal words, and '*' is not a "
                                             "pattern here: '{}'",
                                             escaped_value(word)))
                    .with_hint("a command rule already matches every command that starts with its arguments"));
        }
        if (word.empty() || has_white_space_or_nul(word)) {
            return fail(
                VornError::usage(fmt::format("policy rule command arguments must be single words without spaces: '{}'",
                                             escaped_value(word)))
                    .with_hint("write each argument as its own string: [\"git\", \"push\", \"--force\"]"));
        }
    }
    return {};
}

// Whether one of the '/'-separated pieces of `p` is "..".
bool has_parent_piece(std::string_view p) {
    // Compares whole pieces: "a/../x" is caught at its second piece, while "..a/b" passes because
    // "..a" is not "..". Without a slash, `substr(0, npos)` takes all that is left, so the last
    // piece is tested before the loop ends.
    for (;;) {
        const std::size_t slash = p.find('/');
        if (p.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) return false;
        p.remove_prefix(slash + 1);
    }
}

bool bad_pattern(std::string_view p) {
    if (p.empty() || starts_or_ends_with_white_space(p)) return true;
    // `front` needs a non-empty pattern, which the line above guarantees.
    if (p.front() == '/' || p.front() == '~') return true;
    // A backslash has to be refused here, since `has_parent_piece` splits only at '/' and would
    // see "a\..\b" as one harmless piece.
    if (p.find('\0') != std::string_view::npos || p.find('\\') != std::string_view::npos) return true;
    return has_parent_piece(p);
}

// ':' is not in the set, so a second colon in "a:b:c" ends up in the tool part and is refused
// there.
bool mcp_name_char(char c) { return ascii::is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }

}  // namespace

std::string_view effect_name(PolicyEffect effect) { return kEffectNames[static_cast<std::size_t>(effect)]; }

std::string_view subject_kind_name(PolicySubjectKind kind) { return kSubjectNames[static_cast<std::size_t>(kind)]; }

// The comparison is exact: "Deny" and " deny" are usage errors. "allow" gets its own branch
// because its kind is `refused` and its hint says where permissions belong.
Result<PolicyEffect> PolicyRule::parse_effect() const {
    if (effect == "deny") return PolicyEffect::deny;
    if (effect == "ask") return PolicyEffect::ask;
    if (effect == "allow") {
        return fail(VornError::make(ErrorKind::refused,
                                    "a policy rule cannot allow anything: policies only narrow what an agent may do")
                        .with_hint("use effect = \"deny\" or \"ask\"; permissions an agent should have belong in the "
                                   "harness's own settings, not in a shareable policy"));
    }
    return fail(VornError::usage(
        fmt::format("policy rule effect must be \"deny\" or \"ask\", not '{}'", escaped_value(effect))));
}

Result<PolicySubject> PolicyRule::subject() const {
    // Counts which keys are present, not which have content. An empty `command` list is still the
    // rule's subject and is then refused by `check_command` with a more exact message.
    const int given = int{command.has_value()} + int{read.has_value()} + int{edit.has_value()} + int{mcp.has_value()};
    if (given == 0) {
        return fail(VornError::usage("policy rule needs a subject: one of command, read, edit, or mcp"));
    }
    if (given > 1) {
        std::vector<std::string_view> present;
        if (command) present.push_back("command");
        if (read) present.push_back("read");
        if (edit) present.push_back("edit");
        if (mcp) present.push_back("mcp");
        return fail(VornError::usage(fmt::format(
            "policy rule has more than one subject ({}); write one rule per subject", fmt::join(present, ", "))));
    }
    // Exactly one member is set from here on, so the last branch can read `mcp` without a test.
    // `items`, `server` and `tool` stay views into this rule: changing the member or destroying
    // the rule leaves them dangling.
    PolicySubject s;
    if (command) {
        VORN_TRY(check_command(*command));
        s.kind = PolicySubjectKind::command;
        s.items = *command;
    } else if (read) {
        VORN_TRY(validate_paths("read", *read));
        s.kind = PolicySubjectKind::read;
        s.items = *read;
    } else if (edit) {
        VORN_TRY(validate_paths("edit", *edit));
        s.kind = PolicySubjectKind::edit;
        s.items = *edit;
    } else {
        auto [server, tool] = VORN_TRY(parse_mcp_pattern(*mcp));
        s.kind = PolicySubjectKind::mcp;
        s.server = server;
        s.tool = tool;
    }
    return s;
}

// Picks the first member present in the order command, read, edit, mcp, so a rule with several
// subjects shows just one. The effect is copied as written, which turns "Deny" without a subject
// into "Deny no subject".
std::string PolicyRule::describe() const {
    std::string subject_text;
    if (command) {
        subject_text = fmt::format("command \"{}\"", fmt::join(*command, " "));
    } else if (read) {
        subject_text = "read " + quoted_list(*read);
    } else if (edit) {
        subject_text = "edit " + quoted_list(*edit);
    } else if (mcp) {
        subject_text = fmt::format("mcp \"{}\"", *mcp);
    } else {
        subject_text = "no subject";
    }
    return effect + " " + subject_text;
}

std::string quoted_list(std::span<const std::string> patterns) {
    std::string out;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        out += patterns[i];
        out += '"';
    }
    return out;
}

// An empty list is refused rather than taken as a rule that matches nothing. Otherwise the first
// bad pattern is the one reported.
Status validate_paths(std::string_view kind, std::span<const std::string> patterns) {
    if (patterns.empty()) {
        return fail(VornError::usage(fmt::format("policy rule {} must list at least one path pattern", kind)));
    }
    for (const std::string& p : patterns) {
        if (bad_pattern(p)) {
            return fail(VornError::usage(fmt::format("policy rule {} patterns are paths relative to the project "
                                                     "root, such as \".env\" or \"secrets/**\": '{}'",
                                                     kind, escaped_value(p)))
                            .with_hint("a policy governs its project, so patterns cannot start with '/' or '~' or "
                                       "climb out with '..'"));
        }
    }
    return {};
}

// Returns views into `text`, so the caller must keep that string alive. "gh-1.x:delete_*" gives
// "gh-1.x" and "delete_*".
Result<std::pair<std::string_view, std::string_view>> parse_mcp_pattern(std::string_view text) {
    // Each way of failing gives the same message, which shows the expected form and the whole
    // text.
    auto refuse = [&] {
        return fail(VornError::usage(fmt::format(
            "policy rule mcp must be \"server:tool\", where either side may use '*', such as \"github:delete_*\": "
            "'{}'",
            escaped_value(text))));
    };
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return refuse();
    std::string_view server = text.substr(0, colon);
    std::string_view tool = text.substr(colon + 1);
    if (server.empty() || tool.empty()) return refuse();
    for (char c : server) {
        if (!mcp_name_char(c)) return refuse();
    }
    for (char c : tool) {
        if (!mcp_name_char(c)) return refuse();
    }
    return std::pair{server, tool};
}

Status validate_policy(const PolicyConfig& policy) {
    if (policy.rules.empty()) return fail(VornError::usage("a policy needs at least one [[policy.rules]] entry"));
    std::size_t n = 0;
    for (const PolicyRule& rule : policy.rules) {
        ++n;
        // Rebuilds the error with the rule's number, counted from 1, in front. Kind and hint are
        // carried over by hand, so callers can still tell `refused` from `usage`.
        auto wrap = [n](const VornError& inner) {
            VornError e = VornError::make(inner.kind, fmt::format("policy rule {}: {}", n, inner.message));
            e.hint = inner.hint;
            return e;
        };
        // The order effect, subject, reason decides which message a rule with several faults gets.
        if (auto effect = rule.parse_effect(); !effect) return fail(wrap(effect.error()));
        if (auto subject = rule.subject(); !subject) return fail(wrap(subject.error()));
        if (rule.reason && utf8::is_blank(*rule.reason)) {
            return fail(wrap(VornError::usage("reason, when given, must not be empty")));
        }
    }
    return {};
}

namespace {

using record::Presence;

// A list of patterns; absent when the key is.
record::Field<PolicyRule> patterns(std::string_view key, std::optional<std::vector<std::string>> PolicyRule::*member) {
    return record::field(key, Presence::omitted_when_empty, member, &doc::read_string_list,
                         [](json::Writer& w, const std::vector<std::string>& items) {
                             w.begin_array();
                             for (const std::string& item : items) w.string(item);
                             w.end_array();
                         });
}

// The order of the entries shows outside: it is the order of keys in written TOML and in the
// "expected one of" list of an unknown-key error.
const auto& rule_fields() {
    static const record::Table<PolicyRule, 6> table{
        record::text("effect", Presence::required, &PolicyRule::effect),
        patterns("command", &PolicyRule::command),
        patterns("read", &PolicyRule::read),
        patterns("edit", &PolicyRule::edit),
        record::text("mcp", Presence::omitted_when_empty, &PolicyRule::mcp),
        record::text("reason", Presence::omitted_when_empty, &PolicyRule::reason),
    };
    return table;
}

const auto& policy_fields() {
    // `defaulted` lets a bare `[policy]` table read as a policy without rules; it is
    // `validate_policy` that refuses it.
    static const record::Table<PolicyConfig, 1> table{record::list_of("rules", Presence::defaulted,
                                                                      &PolicyConfig::rules, "PolicyRule", rule_fields(),
                                                                      /*deny_unknown=*/true)};
    return table;
}

}  // namespace

// Success means only that keys and types fit. A rule with effect "allow" is read without
// complaint, so run `validate_policy` before relying on the result.
Result<PolicyConfig> read_policy(const doc::Cursor& c) {
    PolicyConfig policy;
    VORN_TRY(record::read(c, "PolicyConfig", policy_fields(), policy, /*deny_unknown=*/true));
    return policy;
}

void add_policy_toml(toml::Table& table, const PolicyConfig& policy) {
    table.set("policy", record::to_toml(policy_fields(), policy));
}

}  // namespace vorn
