// Native permission entries that more than one record stands behind: two
// policies compiling the same entry, and an entry the user wrote before a
// policy compiled it. Sequences of add, update, delete and check through
// the built vorn, with the exact harness file and the vorn.lock records
// after every step, for every kind of permission file.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/inspect.h"
#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace vorn::test {
namespace {

using nlohmann::json;

// One kind of permission file: the entry E both policies make, a second
// entry F only the first policy makes, and the file's exact bytes in each
// state the sequences reach.
struct Kind {
    // Joined with a sequence's id to form the test name, so it may hold only letters, digits and
    // underscores, and must differ from the other kinds' names.
    std::string name;  // the test name's part
    std::string harness;
    std::string file;
    std::string rule_e;  // policy rule bodies
    std::string rule_f;
    std::string entry_e;  // the compiled entry texts
    std::string entry_f;
    // The list stored in the lock record, "deny" or "ask". It follows the rule's effect and not
    // the file's own wording: Codex writes "forbidden" or "prompt" where the record says deny or
    // ask.
    std::string list_e;
    std::string list_f;
    std::string location_e;  // where `vorn check` says E drifted
    // The file before vorn first touches it. Here and in the states below, no value means that the
    // file does not exist, which differs from an empty file.
    std::optional<std::string> base;
    std::optional<std::string> written;    // E as vorn writes it into `base`
    std::optional<std::string> both;       // E, then F, written into `base`
    std::optional<std::string> f_only;     // E taken out of `both`
    // What remains depends on the kind: Claude's settings shrink to "{}", a config.toml returns to
    // its base, and the rules and OpenCode files, which vorn created, are gone.
    std::optional<std::string> emptied;    // E taken out of `written`
    std::optional<std::string> users;      // E as the user wrote it, with entries of their own
    std::optional<std::string> unwatched;  // `users` once the user took E out
    // The entry goes in after what the user kept, so the bytes mostly differ from `users`. With
    // disabled tools, for example, delete_issue moves from first to last. For the approval mode
    // the two states are the same.
    std::optional<std::string> rewritten;  // E written again into `unwatched`
    // The user's other entries survive, but the layout may differ from `unwatched`, as the JSON
    // files have been written out again with indentation.
    std::optional<std::string> unwritten;  // E taken out of `rewritten`
};

// The base of both config.toml kinds. It ends inside the server's table, so a key appended
// straight after it belongs to that server.
const std::string kServer = "[mcp_servers.github]\ncommand = \"gh-mcp\"\n";
// Expected at the top even when vorn adds its line to a rules file the user began, as the
// `rewritten` state of CodexRules shows.
const std::string kRulesHeader =
    "# Managed by Vorn: rules compiled from policy capabilities. Change the policy and run vorn update rather than "
    "editing this file.\n";
const std::string kPushLine = "prefix_rule(pattern = [\"git\", \"push\"], decision = \"forbidden\")";
const std::string kRmLine = "prefix_rule(pattern = [\"rm\", \"-rf\"], decision = \"forbidden\")";
// Rule bodies without their [[policy.rules]] header, which policy_toml puts in front of each.
const std::string kPushRule = "effect = \"deny\"\ncommand = [\"git\", \"push\"]\n";
const std::string kRmRule = "effect = \"deny\"\ncommand = [\"rm\", \"-rf\"]\n";
// One rule, a different entry per harness: mcp__github__delete_issue for Claude,
// github_delete_issue for OpenCode and github:delete_issue in the Codex records.
const std::string kDeleteRule = "effect = \"deny\"\nmcp = \"github:delete_issue\"\n";
const std::string kCreateAskRule = "effect = \"ask\"\nmcp = \"github:create_issue\"\n";
// This must come before kApproval wherever both are joined: after that table's header, the key
// would belong to the tool's table and no longer to the server's.
const std::string kDisabled = "disabled_tools = [\"delete_issue\"]\n";
// The leading newline is the blank line between the two tables and is part of the bytes compared.
const std::string kApproval = "\n[mcp_servers.github.tools.create_issue]\napproval_mode = \"prompt\"\n";

std::vector<Kind> kinds() {
    // The values are positional and follow the order of Kind's members; as nearly all are strings,
    // a swapped pair still compiles. Final newlines count: Claude's file has none after vorn adds
    // an entry, but has one after vorn takes an entry out. In CodexApprovalMode, taking E out by
    // hand leaves the empty tool table behind, whereas vorn's own removal drops the table as well.
    return {
        {
            "ClaudeSettings",
            "claude",
            ".claude/settings.json",
            kPushRule,
            kDeleteRule,
            "Bash(git push *)",
            "mcp__github__delete_issue",
            "deny",
            "deny",
            ".claude/settings.json#permissions.deny",
            std::nullopt,
            "{\n  \"permissions\": {\n    \"deny\": [\n      \"Bash(git push *)\"\n    ]\n  }\n}",
            "{\n  \"permissions\": {\n    \"deny\": [\n      \"Bash(git push *)\",\n      "
            "\"mcp__github__delete_issue\"\n"
            "    ]\n  }\n}",
            "{\n  \"permissions\": {\n    \"deny\": [\n      \"mcp__github__delete_issue\"\n    ]\n  }\n}\n",
            "{}\n",
            "{\"permissions\": {\"deny\": [\"Bash(git push *)\"], \"allow\": [\"Bash(ls *)\"]}}\n",
            "{\"permissions\": {\"allow\": [\"Bash(ls *)\"]}}\n",
            "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls *)\"\n    ],\n    \"deny\": [\n"
            "      \"Bash(git push *)\"\n    ]\n  }\n}",
            "{\n  \"permissions\": {\n    \"allow\": [\n      \"Bash(ls *)\"\n    ]\n  }\n}\n",
        },
        {
            "CodexRules",
            "codex",
            ".codex/rules/vorn.rules",
            kPushRule,
            kRmRule,
            kPushLine,
            kRmLine,
            "deny",
            "deny",
            ".codex/rules/vorn.rules",
            std::nullopt,
            kRulesHeader + kPushLine + "\n",
            kRulesHeader + kPushLine + "\n" + kRmLine + "\n",
            kRulesHeader + kRmLine + "\n",
            std::nullopt,
            "# my rules\n" + kPushLine + "\nprefix_rule(pattern = [\"ls\"], decision = \"allow\")\n",
            "# my rules\nprefix_rule(pattern = [\"ls\"], decision = \"allow\")\n",
            kRulesHeader + "# my rules\nprefix_rule(pattern = [\"ls\"], decision = \"allow\")\n" + kPushLine + "\n",
            kRulesHeader + "# my rules\nprefix_rule(pattern = [\"ls\"], decision = \"allow\")\n",
        },
        {
            "CodexDisabledTools",
            "codex",
            ".codex/config.toml",
            kDeleteRule,
            kCreateAskRule,
            "github:delete_issue",
            "github:create_issue",
            "deny",
            "ask",
            ".codex/config.toml#mcp_servers.github.disabled_tools",
            kServer,
            kServer + kDisabled,
            kServer + kDisabled + kApproval,
            kServer + kApproval,
            kServer,
            kServer + "disabled_tools = [\"delete_issue\", \"close_issue\"]\n",
            kServer + "disabled_tools = [\"close_issue\"]\n",
            kServer + "disabled_tools = [\"close_issue\", \"delete_issue\"]\n",
            kServer + "disabled_tools = [\"close_issue\"]\n",
        },
        {
            "CodexApprovalMode",
            "codex",
            ".codex/config.toml",
            kCreateAskRule,
            kDeleteRule,
            "github:create_issue",
            "github:delete_issue",
            "ask",
            "deny",
            ".codex/config.toml#mcp_servers.github.tools.create_issue.approval_mode",
            kServer,
            kServer + kApproval,
            kServer + kDisabled + kApproval,
            kServer + kDisabled,
            kServer,
            kServer + kApproval,
            kServer + "\n[mcp_servers.github.tools.create_issue]\n",
            kServer + kApproval,
            kServer,
        },
        {
            "OpenCode",
            "opencode",
            ".opencode/opencode.json",
            kPushRule,
            kDeleteRule,
            "bash git push *",
            "github_delete_issue",
            "deny",
            "deny",
            ".opencode/opencode.json#permission.bash",
            std::nullopt,
            "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"permission\": {\n    \"bash\": {\n"
            "      \"git push *\": \"deny\"\n    }\n  }\n}\n",
            "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"permission\": {\n    \"bash\": {\n"
            "      \"git push *\": \"deny\"\n    },\n    \"github_delete_issue\": \"deny\"\n  }\n}\n",
            "{\n  \"$schema\": \"https://opencode.ai/config.json\",\n  \"permission\": {\n"
            "    \"github_delete_issue\": \"deny\"\n  }\n}\n",
            std::nullopt,
            "{\"permission\": {\"bash\": {\"git push *\": \"deny\", \"ls *\": \"allow\"}}}\n",
            "{\"permission\": {\"bash\": {\"ls *\": \"allow\"}}}\n",
            "{\n  \"permission\": {\n    \"bash\": {\n      \"ls *\": \"allow\",\n      \"git push *\": \"deny\"\n"
            "    }\n  }\n}\n",
            "{\n  \"permission\": {\n    \"bash\": {\n      \"ls *\": \"allow\"\n    }\n  }\n}\n",
        },
    };
}

// The file states a step expects, by the member of `Kind` that holds them.
using State = std::optional<std::string> Kind::*;

// The acts on pa and pb run vorn, apart from narrow_a, which like user_write only changes a file
// on disk. The installed record therefore stays as it was until an update follows.
enum class Act {
    add_a,       // vorn add drafts/pa
    add_b,       // vorn add drafts/pb
    update_a,    // vorn update pa
    force_a,     // vorn update pa --force
    delete_a,    // vorn delete pa
    delete_b,    // vorn delete pb
    check,       // vorn check
    user_write,  // the user writes the file in the step's state
    narrow_a,    // pa's source keeps only its rule F
};

// A step and what it leaves: the file, and the entries each policy's record
// holds, written "E", "F" or "E!" (E marked as the user's); none when the
// policy is not installed. For a check, the policies it reports drifted.
struct Step {
    Act act;
    // A pointer to a member and not a text, so that one step serves every kind: &Kind::written
    // picks that kind's own bytes. For user_write it is also what gets written.
    State file;
    std::vector<std::string> a;
    std::vector<std::string> b;
    // Empty by default, so steps without drift leave it out. A check then expects exit code 0, and
    // otherwise 1.
    std::vector<std::string> drifted{};
};

struct Sequence {
    std::string id;  // the test name's part
    std::string name;
    // Only pa's rules vary; pb is written with rule E alone in every sequence.
    std::vector<std::string> a_rules;  // "E", "F"
    // When set, this state replaces the kind's base. Without it the file starts as the base, or
    // does not exist.
    std::optional<State> start;        // what the user wrote first
    std::vector<Step> steps;
};

// Stands for a policy without a lock record, which expected_records turns into null and not into
// an empty list.
const std::vector<std::string> kNone{};

std::vector<Sequence> sequences() {
    using A = Act;
    // The rule under test is that an entry leaves the file when the last record holding it goes,
    // unless it is marked as the user's. In UpdateDropsShared, pa's update gives up E, but the
    // file stays at `both` because pb still records it; deleting pb then leaves `f_only`. In
    // UsersMarkOutlivesLine, pb writes the missing line again, which clears the mark on pa's
    // record too, so the last delete removes the line instead of keeping it.
    return {
        {"DeleteOneOfTwo",
         "deleting one of two policies keeps their shared entry",
         {"E"},
         std::nullopt,
         {
             {A::add_b, &Kind::written, kNone, {"E"}},
             {A::add_a, &Kind::written, {"E"}, {"E"}},
             {A::delete_b, &Kind::written, {"E"}, kNone},
             {A::check, &Kind::written, {"E"}, kNone},
             {A::delete_a, &Kind::emptied, kNone, kNone},
         }},
        {"DeleteBoth",
         "deleting the second of two policies takes their shared entry out",
         {"E"},
         std::nullopt,
         {
             {A::add_a, &Kind::written, {"E"}, kNone},
             {A::add_b, &Kind::written, {"E"}, {"E"}},
             {A::delete_a, &Kind::written, kNone, {"E"}},
             {A::delete_b, &Kind::emptied, kNone, kNone},
         }},
        {"UpdateDropsShared",
         "an update that no longer makes a shared entry keeps it",
         {"E", "F"},
         std::nullopt,
         {
             {A::add_b, &Kind::written, kNone, {"E"}},
             {A::add_a, &Kind::both, {"E", "F"}, {"E"}},
             {A::narrow_a, &Kind::both, {"E", "F"}, {"E"}},
             {A::update_a, &Kind::both, {"F"}, {"E"}},
             {A::check, &Kind::both, {"F"}, {"E"}},
             {A::delete_b, &Kind::f_only, {"F"}, kNone},
         }},
        {"UsersOwnKept",
         "the user's own entry is recorded, watched, and kept on delete",
         {"E"},
         &Kind::users,
         {
             {A::add_a, &Kind::users, {"E!"}, kNone},
             {A::check, &Kind::users, {"E!"}, kNone},
             {A::delete_a, &Kind::users, kNone, kNone},
         }},
        {"UsersOwnRewritten",
         "the user's entry taken out is drift until vorn writes it again as its own",
         {"E"},
         &Kind::users,
         {
             {A::add_a, &Kind::users, {"E!"}, kNone},
             {A::user_write, &Kind::unwatched, {"E!"}, kNone},
             {A::check, &Kind::unwatched, {"E!"}, kNone, {"pa"}},
             {A::force_a, &Kind::rewritten, {"E"}, kNone},
             {A::check, &Kind::rewritten, {"E"}, kNone},
             {A::delete_a, &Kind::unwritten, kNone, kNone},
         }},
        {"UsersMarkCopiedFirstToLast",
         "a second policy copies the user's mark, deleted first to last",
         {"E"},
         &Kind::users,
         {
             {A::add_a, &Kind::users, {"E!"}, kNone},
             {A::add_b, &Kind::users, {"E!"}, {"E!"}},
             {A::delete_a, &Kind::users, kNone, {"E!"}},
             {A::delete_b, &Kind::users, kNone, kNone},
         }},
        {"UsersMarkCopiedLastToFirst",
         "a second policy copies the user's mark, deleted last to first",
         {"E"},
         &Kind::users,
         {
             {A::add_a, &Kind::users, {"E!"}, kNone},
             {A::add_b, &Kind::users, {"E!"}, {"E!"}},
             {A::user_write, &Kind::unwatched, {"E!"}, {"E!"}},
             {A::check, &Kind::unwatched, {"E!"}, {"E!"}, {"pa", "pb"}},
             {A::user_write, &Kind::users, {"E!"}, {"E!"}},
             {A::delete_b, &Kind::users, {"E!"}, kNone},
             {A::delete_a, &Kind::users, kNone, kNone},
         }},
        {"UsersMarkOutlivesLine",
         "a mark whose line the user took out is cleared when a second policy writes the line again",
         {"E"},
         &Kind::users,
         {
             {A::add_a, &Kind::users, {"E!"}, kNone},
             {A::user_write, &Kind::unwatched, {"E!"}, kNone},
             {A::add_b, &Kind::rewritten, {"E"}, {"E"}},
             {A::check, &Kind::rewritten, {"E"}, {"E"}},
             {A::delete_b, &Kind::rewritten, {"E"}, kNone},
             {A::delete_a, &Kind::unwritten, kNone, kNone},
         }},
    };
}

// Builds a whole manifest around the rule bodies. The id must match the one the steps update and
// delete, "pa" or "pb".
std::string policy_toml(const std::string& id, const std::vector<std::string>& rules) {
    std::string text = "id = \"" + id + "\"\nversion = \"1.0.0\"\ntype = \"policy\"\ndescription = \"Guards\"\n";
    for (const std::string& rule : rules) text += "\n[[policy.rules]]\n" + rule;
    return text;
}

// The record of one entry, as vorn.lock holds it.
json record_of(const Kind& kind, const std::string& code) {
    // Looking at the first letter alone lets "E" and "E!" share the same entry; the mark is
    // handled separately below.
    const bool e = code.starts_with('E');
    json record{{"settingsPath", kind.file},
                {"list", e ? kind.list_e : kind.list_f},
                {"rule", e ? kind.entry_e : kind.entry_f}};
    // The key is added only for a marked entry. The records are compared whole, so a "userOwned":
    // false written by vorn would count as a difference.
    if (code.ends_with('!')) record["userOwned"] = true;
    return record;
}

// The lock record's managed_permissions, or null when the policy has no
// record for the harness.
json recorded(const Sandbox& sb, const std::string& id, const std::string& harness) {
    const json record = lock_record(sb, id, harness);
    // Keeps two cases apart: no record at all gives null, while a record without managed
    // permissions gives an empty array. A delete that left an empty record behind would therefore
    // fail the comparison.
    if (record.is_null()) return nullptr;
    return record.value("managed_permissions", json::array());
}

json expected_records(const Kind& kind, const std::vector<std::string>& codes) {
    if (codes.empty()) return nullptr;
    // JSON arrays compare in order, so {"E", "F"} also fixes the order in which the record lists
    // its entries.
    json out = json::array();
    for (const std::string& code : codes) out.push_back(record_of(kind, code));
    return out;
}

std::string check_line(const std::string& id, const std::string& type, const std::string& harness,
                       const std::optional<std::string>& drift) {
    // The id, type and harness are padded to 24, 10 and 12 characters, so the widths must follow
    // the table `vorn check` prints. A drifted entry names its place, as in "modified
    // (.codex/rules/vorn.rules)".
    return fmt::format("{} {:<24} {:<10} {:<12} {}\n", drift ? "✗" : "✓", id, type, harness,
                       drift ? "modified (" + *drift + ")" : "ok");
}

// Gives a missing file the same form as a state without a value in Kind, so both can be compared
// directly.
std::optional<std::string> read_optional(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    return read_file(path);
}

// One sequence on one kind of file, each pair its own test.
class SharedPermissionEntries : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t>> {};

// Plays one sequence against one kind of file in a fresh project. After every step it compares
// three things with the step's expectation: the file's bytes, pa's record and pb's record. A step
// that changes the right file but the wrong record is thus caught where it happens and not at a
// later delete.
TEST_P(SharedPermissionEntries, EachRecordKeepsTheEntryItStandsBehind) {
    const Kind kind = kinds()[std::get<0>(GetParam())];
    const Sequence seq = sequences()[std::get<1>(GetParam())];
    SCOPED_TRACE(kind.file + " (" + kind.entry_e + "): " + seq.name);
    Sandbox sb;
    ASSERT_EQ(sb.vorn({"init"}).exit_code, 0);
    write_file(sb.project() / "vorn.config.json",
               R"({"agents":["claude","codex","opencode"],"defaultAgent":"claude"})");
    // The built vorn's folder comes first, so a lookup by name finds that binary before one in the
    // system folders.
    sb.env()["PATH"] = fs::path(vorn_binary()).parent_path().string() + ":/usr/bin:/bin";
    const fs::path file = sb.project() / kind.file;
    if (kind.base) write_file(file, *kind.base);
    // This has to follow the base, which it overwrites; the `users` states of the config.toml
    // kinds already contain the server table.
    if (seq.start) write_file(file, *(kind.*(*seq.start)));

    std::vector<std::string> a_rules;
    // Anything other than "E" is taken as F, so a mistyped code here would not be noticed.
    for (const std::string& r : seq.a_rules) a_rules.push_back(r == "E" ? kind.rule_e : kind.rule_f);
    write_file(sb.project() / "drafts/pa/vorn.toml", policy_toml("pa", a_rules));
    write_file(sb.project() / "drafts/pb/vorn.toml", policy_toml("pb", {kind.rule_e}));

    const std::string& h = kind.harness;
    for (std::size_t i = 0; i < seq.steps.size(); ++i) {
        const Step& step = seq.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        // Starts as a success, so the acts that run no command pass the exit code check below.
        CommandResult r{0, "", ""};
        switch (step.act) {
            case Act::add_a:
                r = sb.vorn({"add", "drafts/pa", "-a", h});
                break;
            case Act::add_b:
                r = sb.vorn({"add", "drafts/pb", "-a", h});
                break;
            case Act::update_a:
                r = sb.vorn({"update", "pa", "-a", h});
                break;
            case Act::force_a:
                r = sb.vorn({"update", "pa", "--force", "-a", h});
                break;
            case Act::delete_a:
            case Act::delete_b: {
                const std::string id = step.act == Act::delete_a ? "pa" : "pb";
                r = sb.vorn({"delete", id, "-a", h});
                // The message is the same whether the shared entry stays in the file or goes; the
                // comparisons after the switch tell the two apart.
                EXPECT_EQ(r.out, "deleted '" + id + "' from project scope\n");
                EXPECT_EQ(r.err, "");
                break;
            }
            case Act::check: {
                r = sb.vorn({"check"});
                std::string want;
                // The report is expected in id order and not in order of installation:
                // UpdateDropsShared installs pb first, yet its check lists pa above pb.
                for (const auto& [id, codes] : {std::pair{"pa", step.a}, std::pair{"pb", step.b}}) {
                    // A policy that is not installed has no line in the report.
                    if (codes.empty()) continue;
                    const bool drift = std::ranges::find(step.drifted, id) != step.drifted.end();
                    want += check_line(id, "policy", h, drift ? std::optional(kind.location_e) : std::nullopt);
                }
                // No step adds this skill, yet each check reports it after the policies, so the
                // exact comparison has to include it.
                want += check_line("vorn-cli-guide", "skill", "open-agents", std::nullopt);
                EXPECT_EQ(r.out, want);
                EXPECT_EQ(r.exit_code, step.drifted.empty() ? 0 : 1);
                break;
            }
            case Act::user_write:
                // Dereferences the state, so a new kind must give a value to those the user writes
                // in the sequences, `users` and `unwatched`.
                write_file(file, *(kind.*step.file));
                break;
            case Act::narrow_a:
                write_file(sb.project() / "drafts/pa/vorn.toml", policy_toml("pa", {kind.rule_f}));
                break;
        }
        // A check is left out because it exits with 1 on expected drift and has compared its code
        // already. For the other acts a failure ends the test, as the later steps build on this
        // one.
        if (step.act != Act::check) {
            ASSERT_EQ(r.exit_code, 0) << r.err;
        }
        // This also runs after a check, which must leave the file and both records as they were.
        EXPECT_EQ(read_optional(file), kind.*step.file);
        EXPECT_EQ(recorded(sb, "pa", h), expected_records(kind, step.a));
        EXPECT_EQ(recorded(sb, "pb", h), expected_records(kind, step.b));
    }
}

// Gives names such as CodexRules_DeleteBoth, so a failing pair can be read from the test's name
// and selected with a filter.
std::string case_name(const ::testing::TestParamInfo<std::tuple<std::size_t, std::size_t>>& info) {
    return kinds()[std::get<0>(info.param)].name + "_" + sequences()[std::get<1>(info.param)].id;
}

// The parameters are indices into the two lists, so every kind runs every sequence: 5 kinds and 8
// sequences make 40 tests. A new entry in either list joins in without a change here, but a new
// kind must then supply the states that all sequences use.
INSTANTIATE_TEST_SUITE_P(KindsAndSequences, SharedPermissionEntries,
                         ::testing::Combine(::testing::Range<std::size_t>(0, kinds().size()),
                                            ::testing::Range<std::size_t>(0, sequences().size())),
                         case_name);

}  // namespace
}  // namespace vorn::test
