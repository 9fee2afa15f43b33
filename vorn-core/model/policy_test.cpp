/*
 * Pins down the policy rules' exact messages, kinds and hints, and their TOML form in both
 * directions. Small builders make rules with a single subject, and the tests either pass them in a
 * `PolicyConfig` to `validate_policy` or call the rule's own methods. The reading tests go from
 * TOML text through `policy_from_toml`, which does not validate, so they show what the reader
 * alone accepts. Since messages are compared word for word, a change of wording in the policy code
 * has to be made here too.
 */
#include "vorn-core/model/policy.h"

#include <gtest/gtest.h>

#include "vorn-core/util/doc_read.h"
#include "vorn-core/util/toml_reader.h"
#include "vorn-core/util/toml_writer.h"

namespace vorn {
namespace {

// Leaves all subjects unset, so on its own it fails validation with "needs a subject"; the other
// builders start from it.
PolicyRule rule(std::string effect) {
    PolicyRule r;
    r.effect = std::move(effect);
    return r;
}

PolicyRule command_rule(std::vector<std::string> words, std::string effect = "deny") {
    PolicyRule r = rule(std::move(effect));
    r.command = std::move(words);
    return r;
}

PolicyRule read_rule(std::vector<std::string> patterns) {
    PolicyRule r = rule("deny");
    r.read = std::move(patterns);
    return r;
}

// Uses "ask" where `read_rule` uses "deny", so that both effects occur in the tests.
PolicyRule mcp_rule(std::string pattern) {
    PolicyRule r = rule("ask");
    r.mcp = std::move(pattern);
    return r;
}

// Finds the top-level "policy" key and reads its value with a cursor linked to the root. The
// parsed node lives only in this call, which is enough because `PolicyConfig` owns its strings.
// Text without that key gives a `usage` error, distinct from the `corrupt` kind that the reading
// tests expect.
Result<PolicyConfig> policy_from_toml(std::string_view text) {
    auto node = VORN_TRY(toml::parse(text));
    doc::Cursor root(node, doc::Format::toml);
    for (const auto& m : node.members()) {
        if (m.key == "policy") return read_policy(doc::Cursor(m.value, root, m.key));
    }
    return fail(VornError::usage("no policy table"));
}

// The message has no "policy rule N" prefix, because the empty list is refused before the loop
// over the rules.
TEST(Policy, NoRulesIsRefused) {
    auto r = validate_policy(PolicyConfig{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::usage);
    EXPECT_EQ(r.error().message, "a policy needs at least one [[policy.rules]] entry");
}

// The first rule is good, so the 2 in the message shows that numbering starts at 1 and counts the
// rules that passed. The kind must still be `refused` after the number has been added.
TEST(Policy, AllowInSecondRuleIsRefusedWithNumberAndHint) {
    PolicyConfig p{{command_rule({"git", "push"}), command_rule({"rm"}, "allow")}};
    auto r = validate_policy(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::refused);
    EXPECT_EQ(r.error().message,
              "policy rule 2: a policy rule cannot allow anything: policies only narrow what an agent may do");
    EXPECT_EQ(r.error().hint,
              "use effect = \"deny\" or \"ask\"; permissions an agent should have belong in the "
              "harness's own settings, not in a shareable policy");
    EXPECT_EQ(r.error().source, nullptr);
}

// One rule with the failure expected from it. `name` appears only in the trace of a failing case,
// and an empty `hint` means that the error must have none.
struct RuleCase {
    const char* name;
    PolicyRule rule;
    std::string message;  // after "policy rule 1: "
    std::optional<std::string> hint;
};

TEST(Policy, EveryRuleCheckHasItsMessage) {
    const std::string word_hint = "write each argument as its own string: [\"git\", \"push\", \"--force\"]";
    const std::string star_hint = "a command rule already matches every command that starts with its arguments";
    const std::string path_hint =
        "a policy governs its project, so patterns cannot start with '/' or '~' or climb out with '..'";
    // `p` is the pattern in its escaped form, not the raw one: the pattern a\b has to be given
    // here as a\\b.
    auto bad_path = [](std::string p) {
        return "policy rule read patterns are paths relative to the project root, such as \".env\" or "
               "\"secrets/**\": '" +
               p + "'";
    };
    auto bad_mcp = [](std::string p) {
        return "policy rule mcp must be \"server:tool\", where either side may use '*', such as "
               "\"github:delete_*\": '" +
               p + "'";
    };
    PolicyRule two_subjects = command_rule({"git"});
    two_subjects.mcp = "a:b";
    PolicyRule four_subjects = command_rule({"git"});
    four_subjects.read = {{"a"}};
    four_subjects.edit = {{"a"}};
    four_subjects.mcp = "a:b";
    PolicyRule blank_reason = command_rule({"git"});
    blank_reason.reason = "   ";
    // Two faults in one rule, a bad effect and a second subject. The effect is checked first, so
    // its message is expected.
    PolicyRule bad_effect_and_subject = command_rule({"git"}, "Deny");
    bad_effect_and_subject.read = {{"x"}};
    // An empty command together with an empty reason: the subject's message must win.
    PolicyRule bad_subject_and_reason = command_rule({});
    bad_subject_and_reason.reason = "";
    // The list is present but empty, which counts as a subject. The expected message is about
    // missing patterns, not about a missing subject.
    PolicyRule empty_edit = rule("ask");
    empty_edit.edit = std::vector<std::string>{};

    // Where a value breaks two checks, the case fixes which one answers: "push *" holds both a
    // space and an asterisk and must get the asterisk message. In ".env" followed by "", the first
    // pattern is fine, so the message quotes the empty second one.
    std::vector<RuleCase> cases = {
        {"capitalised effect",
         command_rule({"git"}, "Deny"),
         "policy rule effect must be \"deny\" or \"ask\", not 'Deny'",
         {}},
        {"effect with blank",
         command_rule({"git"}, " deny"),
         "policy rule effect must be \"deny\" or \"ask\", not ' deny'",
         {}},
        {"effect escaped",
         command_rule({"git"}, "de\"n\ty"),
         "policy rule effect must be \"deny\" or \"ask\", not 'de\\\"n\\ty'",
         {}},
        {"effect before subject",
         bad_effect_and_subject,
         "policy rule effect must be \"deny\" or \"ask\", not 'Deny'",
         {}},
        {"no subject", rule("deny"), "policy rule needs a subject: one of command, read, edit, or mcp", {}},
        {"two subjects",
         two_subjects,
         "policy rule has more than one subject (command, mcp); write one rule per subject",
         {}},
        {"four subjects",
         four_subjects,
         "policy rule has more than one subject (command, read, edit, mcp); write one rule per subject",
         {}},
        {"empty command",
         command_rule({}),
         "policy rule command must name at least the program, such as [\"git\", \"push\"]",
         {}},
        {"subject before reason",
         bad_subject_and_reason,
         "policy rule command must name at least the program, such as [\"git\", \"push\"]",
         {}},
        {"word with space", command_rule({"git", "push --force"}),
         "policy rule command arguments must be single words without spaces: 'push --force'", word_hint},
        {"word with tab", command_rule({"a\tb"}),
         "policy rule command arguments must be single words without spaces: 'a\\tb'", word_hint},
        {"empty word", command_rule({"git", ""}),
         "policy rule command arguments must be single words without spaces: ''", word_hint},
        {"asterisk first", command_rule({"git", "push *"}),
         "policy rule command arguments are literal words, and '*' is not a pattern here: 'push *'", star_hint},
        {"empty read", read_rule({}), "policy rule read must list at least one path pattern", {}},
        {"empty edit", empty_edit, "policy rule edit must list at least one path pattern", {}},
        {"absolute", read_rule({"/etc/passwd"}), bad_path("/etc/passwd"), path_hint},
        {"tilde", read_rule({"~/.ssh"}), bad_path("~/.ssh"), path_hint},
        {"lone dots", read_rule({".."}), bad_path(".."), path_hint},
        {"leading dots", read_rule({"../x"}), bad_path("../x"), path_hint},
        {"inner dots", read_rule({"a/../x"}), bad_path("a/../x"), path_hint},
        {"trailing dots", read_rule({"a/.."}), bad_path("a/.."), path_hint},
        {"backslash", read_rule({"a\\b"}), bad_path("a\\\\b"), path_hint},
        {"leading space", read_rule({" a"}), bad_path(" a"), path_hint},
        {"trailing space", read_rule({"a "}), bad_path("a "), path_hint},
        {"empty pattern", read_rule({".env", ""}), bad_path(""), path_hint},
        {"mcp no colon", mcp_rule("github"), bad_mcp("github"), {}},
        {"mcp empty server", mcp_rule(":tool"), bad_mcp(":tool"), {}},
        {"mcp empty tool", mcp_rule("srv:"), bad_mcp("srv:"), {}},
        {"mcp second colon", mcp_rule("a:b:c"), bad_mcp("a:b:c"), {}},
        {"mcp space", mcp_rule("my srv:x"), bad_mcp("my srv:x"), {}},
        {"blank reason", blank_reason, "reason, when given, must not be empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each rule is alone in its policy, hence the fixed number 1. All of these cases are
        // `usage` errors; the `refused` kind of "allow" has its own test.
        auto r = validate_policy(PolicyConfig{{c.rule}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::usage);
        EXPECT_EQ(r.error().message, "policy rule 1: " + c.message);
        EXPECT_EQ(r.error().hint, c.hint);
    }
}

// White space here is the Unicode property, not just the ASCII characters, and bytes that are not
// valid UTF-8 must neither hide a space nor count as one.
TEST(Policy, CommandWordsWithAnyWhiteSpaceOrNulAreRefused) {
    struct Word {
        std::string text;
        bool refused;
    };
    // The NUL case passes its length, since the literal alone would end at the NUL. U+00A0, U+3000
    // and U+2028 are white space; U+200B, despite being called a zero width space, is not. "\xff"
    // alone is accepted, but "\xff b" is refused for its space. The bytes e3 80 80 are U+3000 and
    // refused, while the cut-off e3 80 is not a character and passes.
    const std::vector<Word> words = {
        {std::string("a\0b", 3), true},
        {"a\u00a0b", true},
        {"a\u3000b", true},
        {"a\u2028", true},
        {"\xff b", true},
        {"\xe2\x80 b", true},
        {"\xff", false},
        {"caf\u00e9", false},
        {"\u00a1x", false},
        {"a\u200bb", false},
        {"\xe3\x80\x80", true},
        {"\xe3\x80", false},
    };
    for (const Word& w : words) {
        SCOPED_TRACE(testing::PrintToString(w.text));
        auto r = validate_policy(PolicyConfig{{command_rule({"git", w.text})}});
        EXPECT_EQ(!r, w.refused);
        if (!r) {
            // Only the start is compared, because the quoted word differs from case to case and
            // appears in its escaped form.
            EXPECT_TRUE(r.error().message.starts_with(
                "policy rule 1: policy rule command arguments must be single words without spaces: '"));
        }
    }
}

TEST(Policy, AcceptedRulesAndTheirSubjects) {
    // Near misses of the path checks: "..a/b" has no piece that is exactly "..", and "a~b" does
    // not begin with its tilde.
    PolicyRule with_reason = read_rule({".env", "secrets/**", "**/x", "..a/b", "a~b"});
    with_reason.reason = "keep secrets";
    PolicyConfig p{
        {command_rule({"git", "push", "--force"}), with_reason, mcp_rule("*:*"), mcp_rule("gh-1.x:delete_*")}};
    ASSERT_TRUE(validate_policy(p));

    // `s` and `m` point into the rules of `p`, which therefore has to stay alive and unchanged
    // while they are used.
    auto s = p.rules[0].subject();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, PolicySubjectKind::command);
    EXPECT_EQ(s->items.size(), 3u);
    auto m = p.rules[3].subject();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, PolicySubjectKind::mcp);
    EXPECT_EQ(m->server, "gh-1.x");
    EXPECT_EQ(m->tool, "delete_*");
    EXPECT_EQ(p.rules[2].parse_effect().value(), PolicyEffect::ask);
}

TEST(Policy, FirstBadRuleWins) {
    // Both rules are bad and for different reasons, so the prefix tells which one was reported.
    PolicyConfig p{{command_rule({}), rule("allow")}};
    auto r = validate_policy(p);
    ASSERT_FALSE(r);
    // `rfind` with position 0 can match only at the start, so 0 means that the message begins with
    // the prefix.
    EXPECT_EQ(r.error().message.rfind("policy rule 1: ", 0), 0u);
}

TEST(Policy, Describe) {
    // Has two subjects, which `subject` would refuse; `describe` still answers and names only the
    // command.
    PolicyRule several = command_rule({"git", "push"}, "ask");
    several.read = {{"a"}};
    PolicyRule edit = rule("deny");
    edit.edit = {{".env", "secrets/**"}};
    EXPECT_EQ(command_rule({"git", "push"}).describe(), "deny command \"git push\"");
    EXPECT_EQ(read_rule({".env"}).describe(), "deny read \".env\"");
    EXPECT_EQ(edit.describe(), "deny edit \".env\", \"secrets/**\"");
    EXPECT_EQ(mcp_rule("gh:x").describe(), "ask mcp \"gh:x\"");
    EXPECT_EQ(rule("Deny").describe(), "Deny no subject");
    EXPECT_EQ(several.describe(), "ask command \"git push\"");
}

TEST(Policy, ReadsRulesAndRefusesUnknownKeys) {
    auto p = policy_from_toml(R"(
[[policy.rules]]
effect = "deny"
command = ["git", "push"]
reason = "no pushing"

[[policy.rules]]
effect = "ask"
mcp = "gh:delete_*"
)");
    ASSERT_TRUE(p) << p.error().message;
    ASSERT_EQ(p->rules.size(), 2u);
    EXPECT_EQ(p->rules[0].command, (std::vector<std::string>{"git", "push"}));
    EXPECT_EQ(p->rules[0].reason, "no pushing");
    EXPECT_EQ(p->rules[1].mcp, "gh:delete_*");
    EXPECT_FALSE(p->rules[1].command.has_value());

    // A table without rules is readable, although `validate_policy` would refuse the result.
    auto empty = policy_from_toml("[policy]\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->rules.empty());

    // Misspelt keys at both levels, a missing effect and wrong types. `[policy.rules]` in single
    // brackets makes one table instead of an array of tables, hence "map" in its message.
    const std::pair<const char*, const char*> bad[] = {
        {"[policy]\nrule = []\n", "unknown field `rule`, expected `rules`"},
        {"[[policy.rules]]\neffect = \"deny\"\ncommands = [\"x\"]\n",
         "unknown field `commands`, expected one of `effect`, `command`, `read`, `edit`, `mcp`, `reason`"},
        {"[[policy.rules]]\ncommand = [\"x\"]\n", "missing field `effect`"},
        {"[[policy.rules]]\neffect = \"deny\"\ncommand = \"git\"\n",
         "invalid type: string \"git\", expected a sequence"},
        {"[policy.rules]\neffect = \"deny\"\n", "invalid type: map, expected a sequence"},
        {"policy = 3\n", "invalid type: integer `3`, expected struct PolicyConfig"},
    };
    for (auto [text, message] : bad) {
        SCOPED_TRACE(text);
        auto r = policy_from_toml(text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::corrupt);
        // Searched for as a part of the message, so the reader may add text around it.
        EXPECT_NE(r.error().message.find(message), std::string::npos) << r.error().message;
    }
}

TEST(Policy, WrittenAsArrayOfTables) {
    PolicyRule r = command_rule({"git", "push"});
    r.reason = "why";
    toml::Table t;
    add_policy_toml(t, PolicyConfig{{r, mcp_rule("a:b")}});
    // Unset members leave no key behind, and `reason` comes after `command` as in the field table,
    // not in the order of assignment.
    EXPECT_EQ(toml::render(t).value(),
              "[[policy.rules]]\neffect = \"deny\"\ncommand = [\n    \"git\",\n    \"push\",\n]\nreason = \"why\"\n\n"
              "[[policy.rules]]\neffect = \"ask\"\nmcp = \"a:b\"\n");
    // Without rules there is no `[[policy.rules]]` entry to write, so the empty array keeps the
    // `[policy]` table visible.
    toml::Table empty;
    add_policy_toml(empty, PolicyConfig{});
    EXPECT_EQ(toml::render(empty).value(), "[policy]\nrules = []\n");
}

}  // namespace
}  // namespace vorn
